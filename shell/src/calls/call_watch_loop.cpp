/*
 * Runs a background thread that looks for calls at a fixed interval. Each tick asks the main
 * thread to refresh the page microphone flag, lists the apps using audio input, works out whether
 * a prompt is allowed now, and feeds this to CallSightings. The resulting actions open or close
 * the panel. The sightings belong to the loop alone, while the flags in CallWatch are shared with
 * other threads.
 */
#include "pelu/shell/calls/call_watch_loop.h"

#include <system_error>
#include <thread>

#include "pelu/audio_capture/macos/audio_apps.h"
#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"
#include "pelu/shell/calls/call_prompt.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/calls/page_microphone.h"
#include "pelu/shell/main_window/main_window.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {

namespace {

constexpr const char* kTarget = "pelu_med_desktop_lib::call_watch";

using audio_capture::AppKind;

// Recording outranks focus, and it also closes a panel that is still open. Without a main window
// the gate is open unless a recording runs.
CallGate decide_gate(fw::App& app, const fw::WindowPtr& main) {
  if (auto recording = app.try_state<RecordingState>(); recording && recording->is_active()) {
    close_call_prompt(app);
    return CallGate::Recording;
  }
  if (main) {
    // The framework answers on the main thread; a failed query counts as not
    // focused.
    auto focused = main->is_focused();
    if (focused && *focused) return CallGate::Focused;
  }
  return CallGate::Open;
}

}  // namespace

bool SteadyTickClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

CallWatchServices call_watch_services(platform::CoreAudio& coreaudio,
                                      const platform::OsVersion& os) {
  CallWatchServices services;
  // The lambda keeps references to coreaudio and os, so both must outlive the returned services.
  services.apps_using_input = [&coreaudio,
                               &os]() -> std::expected<std::vector<AppKind>, std::string> {
    auto apps = audio_capture::macos::apps_using_input(coreaudio, os);
    if (!apps) return std::unexpected(std::string("process enumeration failed"));
    return std::move(*apps);
  };
  services.autoclose_wait = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  return services;
}

// Returning false ends the loop for good, which happens only when CallWatch is missing. Other
// early exits return true, so the next tick tries again.
bool call_watch_tick(const fw::AppHandle& app, CallSightings& sightings, TickClock& clock) {
  auto watch = app->try_state<CallWatch>();
  if (!watch) return false;
  // The thread keeps ticking while the watch is disabled, so setting the flag again takes effect
  // without a new thread.
  if (!watch->enabled.load()) return true;

  fw::WindowPtr main = app->get_window(kMainLabel);
  if (main) {
    // Handed over without waiting: the answer lands in the shared flag, read by
    // a later tick.
    app->run_on_main_thread(
        [cell = watch->page_mic_active, window = std::weak_ptr<fw::Window>(main)] {
          if (auto w = window.lock()) probe_page_microphone(cell, *w);
        });
  }

  auto services = app->try_state<CallWatchServices>();
  if (!services || !services->apps_using_input) return true;
  auto detected = services->apps_using_input();
  // A failed listing is not passed on as an empty one: the sightings stay untouched, and a call
  // still running is refreshed by the next good listing before expiry is checked.
  if (!detected) return true;

  const bool page_mic_active = watch->page_mic_active->load();
  const CallGate gate = decide_gate(*app, main);
  const auto queue = sightings.tick(*detected, page_mic_active, gate, clock.now());

  for (const CallAction& action : queue) {
    if (action.kind == CallAction::Kind::Prompt) {
      log::info(kTarget, "call detected: app={}",
                audio_capture::app_kind_name(action.app).value_or("unknown"));
      // The panel is built on the main thread, and the weak pointer covers an application that
      // ends before the task runs.
      app->run_on_main_thread([weak = std::weak_ptr<fw::App>(app), kind = action.app] {
        if (auto live = weak.lock()) open_call_prompt(live, kind);
      });
    } else {
      close_call_prompt(*app);
    }
  }
  return true;
}

void call_watch_loop(const std::weak_ptr<fw::App>& weak, TickClock& clock) {
  CallSightings sightings;
  // Sleeps before the first tick. The strong pointer lives only inside the body, so the
  // application is not held during the sleep.
  while (clock.sleep_for(kCallWatchTick)) {
    auto app = weak.lock();
    if (!app || !call_watch_tick(app, sightings, clock)) return;
  }
}

void start_call_watch(const fw::AppHandle& app) {
  try {
    std::thread([weak = std::weak_ptr<fw::App>(app)] {
      audio_capture::set_current_thread_name("pelu-call-watch");
      SteadyTickClock clock;
      call_watch_loop(weak, clock);
    }).detach();
  } catch (const std::system_error&) {
    log::warn(kTarget, "could not start the call watcher");
  }
}

}  // namespace pelu::shell
