#include "pelu/dictation/keys/chords.h"

namespace pelu::dictation {

std::uint8_t modifier_bits(platform::CGEventFlags flags) {
  std::uint8_t bits = 0;
  if (flags & platform::kCGEventFlagMaskSecondaryFn) bits |= kModFn;
  if (flags & platform::kCGEventFlagMaskControl) bits |= kModControl;
  if (flags & platform::kCGEventFlagMaskAlternate) bits |= kModOption;
  if (flags & platform::kCGEventFlagMaskShift) bits |= kModShift;
  if (flags & platform::kCGEventFlagMaskCommand) bits |= kModCommand;
  return bits;
}

std::string_view key_kind_name(KeyKind kind) {
  switch (kind) {
    case KeyKind::ChordDown:
      return "ChordDown";
    case KeyKind::ChordUp:
      return "ChordUp";
    case KeyKind::ChordExtra:
      return "ChordExtra";
    case KeyKind::Interrupted:
      return "Interrupted";
    case KeyKind::EscapeKey:
      return "EscapeKey";
    case KeyKind::SpaceKey:
      return "SpaceKey";
    case KeyKind::ReturnKey:
      return "ReturnKey";
  }
  return "?";
}

}  // namespace pelu::dictation
