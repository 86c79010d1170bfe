#pragma once
// The call watcher: once a second it asks which known applications use the
// microphone, decides the gate (a recording runs, the main window has the focus,
// or open), runs a tick of the sightings table and carries out the tick's queue:
// a prompt opens the call prompt panel on the main thread, a close closes it.
//
// The loop holds the application weakly and locks it only for the length of one
// tick; it ends when the application or its CallWatch is gone, or when its clock
// stops.
//
// Thread: the loop runs on "pelu-call-watch"; start_call_watch on any thread.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelu/audio_capture/known_apps.h"
#include "pelu/framework/app.h"
#include "pelu/platform/coreaudio.h"
#include "pelu/platform/os_version.h"
#include "pelu/shell/calls/call_sightings.h"

namespace pelu::shell {

// The watcher's time: what time it is, and the wait between two ticks.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual CallClock::time_point now() = 0;
  // Waits for the duration; false when the clock stopped (the loop then ends).
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock of the system.
class SteadyTickClock final : public TickClock {
 public:
  CallClock::time_point now() override { return CallClock::now(); }
  bool sleep_for(std::chrono::milliseconds duration) override;
};

// What the watcher and the call prompt use of the system, as a managed state:
// the known applications that use the microphone now (the query has logged its
// own failure), and the wait of a panel's auto-close thread.
struct CallWatchServices {
  std::function<std::expected<std::vector<audio_capture::AppKind>, std::string>()> apps_using_input;
  std::function<void(std::chrono::seconds)> autoclose_wait;
};

// The services over the simulated or real CoreAudio; both must outlive the
// application.
CallWatchServices call_watch_services(platform::CoreAudio& coreaudio,
                                      const platform::OsVersion& os);

inline constexpr std::chrono::milliseconds kCallWatchTick{1000};

// One tick, steps 2 to 10 (the wait is the loop's). False when the application's
// CallWatch is gone (the loop ends). Called on the watcher's thread.
bool call_watch_tick(const fw::AppHandle& app, CallSightings& sightings, TickClock& clock);

// Ticks until the application or its CallWatch is gone or the clock stops.
void call_watch_loop(const std::weak_ptr<fw::App>& app, TickClock& clock);

// Starts "pelu-call-watch" (not joined) running call_watch_loop on the system's
// clock; a thread that cannot be started is logged as a warning ("could not start
// the call watcher") and the program goes on without prompts.
void start_call_watch(const fw::AppHandle& app);

}  // namespace pelu::shell
