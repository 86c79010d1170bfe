#pragma once
// Modifier bits, the chord table and the kinds of key events that the key watcher
// reports to the dictation supervisor. Plain values, used on any thread.

#include <array>
#include <cstdint>
#include <string_view>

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
inline constexpr ChordTable kChordTable{{{kModFn, kModControl}, {kModControl | kModOption, kModCommand}}};

// The kind byte of a key event.
enum class KeyKind : std::uint8_t {
  ChordDown = 0,    // a chord's base became held
  ChordUp = 1,      // the held chord's base is no longer fully held
  ChordExtra = 2,   // exactly base plus extra are held (once per hold)
  Interrupted = 3,  // a key was typed or a modifier outside the chord was pressed during the hold
  EscapeKey = 4,    // Escape was pressed during the hold (once per hold)
  SpaceKey = 5,     // Space was pressed with exactly the base held (once per press)
  ReturnKey = 6,    // Return or keypad Enter was pressed with exactly the base held (once per press)
};

// "ChordDown" … "ReturnKey".
std::string_view key_kind_name(KeyKind kind);

}  // namespace pelu::dictation
