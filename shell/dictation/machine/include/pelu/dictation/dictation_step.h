#pragma once
// The pure parts of the supervisor's step: its time base and which events reach
// the machine at all.

#include <pelu/dictation/dictation_event.h>
#include <pelu/dictation/dictation_machine.h>
#include <pelu/dictation/dictation_types.h>

#include <chrono>

namespace pelu::dictation {

// Milliseconds from the supervisor's start to `instant`; an instant before the
// start counts as 0.
constexpr TimeMs machine_time_ms(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point instant) {
  if (instant <= start) return 0;
  return static_cast<TimeMs>(
      std::chrono::duration_cast<std::chrono::milliseconds>(instant - start).count());
}

// A tick is dropped before it reaches the machine while no run is active; every
// other event is stepped.
constexpr bool dictation_steps_event(const DictationMachine& machine, const DictationEvent& event) {
  return !(event.tag == EventTag::Tick && machine.is_idle());
}

}  // namespace pelu::dictation
