#pragma once
// Modifier bits and the chord table of the key watcher and the key guard. Plain
// values, used on any thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "pelu/dictation/key_kind.h"
#include "pelu/platform/cg_events.h"

namespace pelu::dictation {

// One byte of modifier bits, made from a CoreGraphics flag word by modifier_bits.
inline constexpr std::uint8_t kModFn = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModOption = 4;
inline constexpr std::uint8_t kModShift = 8;
inline constexpr std::uint8_t kModCommand = 16;

// Fn, Control, Option, Shift and Command of the flag word; every other flag (Caps
// Lock, numeric pad, help) is ignored.
std::uint8_t modifier_bits(platform::CGEventFlags flags);

// A chord: the modifiers that must all be held (base) and the one that may be
// added to it (extra).
struct Chord {
  std::uint8_t base = 0;
  std::uint8_t extra = 0;
  std::uint8_t full() const { return static_cast<std::uint8_t>(base | extra); }
};

// The chords in order of precedence: Fn (extra Control), then Control+Option (extra
// Command). The key watcher and the key guard use the same table.
using ChordTable = std::array<Chord, 2>;
inline constexpr ChordTable kChordTable{
    {{kModFn, kModControl}, {kModControl | kModOption, kModCommand}}};

// "ChordDown" … "ReturnKey".
std::string_view key_kind_name(KeyKind kind);

}  // namespace pelu::dictation
