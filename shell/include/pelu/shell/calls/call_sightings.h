#pragma once
// The call watcher's table of sightings and one tick of its rules, without I/O
// and without a clock: the loop hands in what it saw and when.
//
// A sighting lives from the first tick that sees its application use the
// microphone until ten whole seconds after the last such tick. It prompts at most
// once: at the first tick with the gate open that comes three or more whole
// seconds after it was first seen. A sighting seen during a recording counts as
// prompted and stays silent until it expires; one seen while the main window has
// the focus waits.
//
// Thread: owned by the call watcher's thread.

#include <chrono>
#include <span>
#include <vector>

#include "pelu/audio_capture/known_apps.h"

namespace pelu::shell {

using CallClock = std::chrono::steady_clock;

enum class CallGate { Recording, Focused, Open };

struct CallSighting {
  audio_capture::AppKind kind;
  CallClock::time_point first_seen;
  CallClock::time_point last_seen;
  bool prompted = false;
};

struct CallAction {
  enum class Kind { Prompt, Close };
  Kind kind;
  audio_capture::AppKind app;
  bool operator==(const CallAction&) const = default;
};

class CallSightings {
 public:
  static constexpr std::chrono::seconds kPromptAfter{3};
  static constexpr std::chrono::seconds kExpireAfter{10};

  // One tick after the gate was decided: drops safari while the main page itself
  // uses the microphone, records the detected applications (known kinds 0 to 5,
  // in the list's order), expires old sightings and returns the tick's queue: the
  // prompts in detection order, then a close for each expired sighting.
  std::vector<CallAction> tick(std::span<const audio_capture::AppKind> detected,
                               bool page_mic_active, CallGate gate, CallClock::time_point now);

  // In the order they were first seen.
  const std::vector<CallSighting>& sightings() const { return table_; }

 private:
  std::vector<CallSighting> table_;  // one per kind, at most six
};

// The whole seconds from `earlier` to `now`; zero when `earlier` is later.
std::chrono::seconds whole_seconds_between(CallClock::time_point earlier,
                                           CallClock::time_point now);

}  // namespace pelu::shell
