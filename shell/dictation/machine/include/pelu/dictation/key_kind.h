#pragma once
// The kind byte of a key event that the key watcher sends the dictation
// supervisor. One definition for the key watcher and the supervisor, which maps
// each kind to its machine event.

#include <cstdint>

namespace pelu::dictation {

enum class KeyKind : std::uint8_t {
  ChordDown = 0,    // a chord's base became held
  ChordUp = 1,      // the held chord's base is no longer fully held
  ChordExtra = 2,   // exactly base plus extra are held (once per hold)
  Interrupted = 3,  // a key was typed or a modifier outside the chord was pressed during the hold
  EscapeKey = 4,    // Escape was pressed during the hold (once per hold)
  SpaceKey = 5,     // Space was pressed with exactly the base held (once per press)
  ReturnKey = 6,  // Return or keypad Enter was pressed with exactly the base held (once per press)
};

}  // namespace pelu::dictation
