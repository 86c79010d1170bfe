#include "pelu/shell/recording/recording_guards.h"

#include <cstdio>
#include <cstdlib>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/log/log.h"
#include "pelu/shell/recording/recording_listener_link.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kLibTarget = "pelu_med_desktop_lib";
constexpr std::string_view kTarget = "pelu_med_desktop_lib::recording_state";

constexpr const char* kTitle = "Aufnahme läuft";
constexpr const char* kQuitMessage =
    "Eine Aufnahme läuft noch. Wenn Sie Pelu-Med jetzt beenden, bricht die Aufnahme an dieser "
    "Stelle ab. "
    "Bitte beenden Sie zuerst die Aufnahme.";
constexpr const char* kReloadMessage =
    "Eine Aufnahme läuft noch. Wenn Sie die Seite jetzt neu laden, bricht die Aufnahme an dieser "
    "Stelle ab. "
    "Bitte beenden Sie zuerst die Aufnahme.";
constexpr const char* kKeepRecording = "Weiter aufnehmen";

// Both states are registered by the run function before anything can call these.
RecordingState& recording_state(fw::App& app) {
  auto recording = app.try_state<RecordingState>();
  if (!recording) {
    std::fprintf(stderr, "state not managed for RecordingState\n");
    std::abort();
  }
  return *recording;
}

// Queues the confirmation on the main thread, so that it comes up after the guard
// has returned; the answer holds the application only weakly.
void show_confirmation(fw::App& app, fw::ConfirmDialog dialog, void (*answer)(fw::App&, bool)) {
  std::weak_ptr<fw::App> weak = app.handle();
  app.run_on_main_thread([weak, dialog = std::move(dialog), answer]() mutable {
    auto strong = weak.lock();
    if (!strong) return;
    strong->dialogs().confirm(std::move(dialog), [weak, answer](bool confirmed) {
      if (auto target = weak.lock()) answer(*target, confirmed);
    });
  });
}

}  // namespace

void stop_recording(fw::App& app, audio_capture::StopReason reason) {
  // Without the capture state (a run on a platform without the audio services)
  // there is no capture to stop.
  if (auto audio = app.try_state<audio_capture::AudioState>())
    (void)audio->supervisor().stop(reason);
  if (recording_state(app).set(false)) {
    log::info(kLibTarget, "recording active: false ({})", audio_capture::stop_reason_name(reason));
  }
  if (auto link = app.try_state<RecordingListenerLink>()) link->recording_listener_gone();
}

bool guard_quit_while_recording(RecordingState& recording, fw::App& app) {
  if (!recording.is_active() || recording.quit_confirmed.load()) return true;
  log::info(kTarget, "close/quit requested while recording: asking first");
  if (recording.prompt_open.exchange(true)) return false;
  show_confirmation(
      app, {fw::DialogKind::Warning, kTitle, kQuitMessage, "Trotzdem beenden", kKeepRecording},
      on_quit_confirmed);
  return false;
}

void on_quit_confirmed(fw::App& app, bool confirmed) {
  RecordingState& recording = recording_state(app);
  recording.prompt_open.store(false);
  if (!confirmed) return;
  log::info(kTarget, "quit confirmed while recording");
  recording.quit_confirmed.store(true);
  if (auto audio = app.try_state<audio_capture::AudioState>()) {
    (void)audio->supervisor().stop(audio_capture::StopReason::Shutdown);
  }
  app.exit(0);
}

void guard_reload_while_recording(fw::App& app) {
  RecordingState& recording = recording_state(app);
  if (!recording.is_active()) return reload_main_window(app);
  log::info(kTarget, "reload requested while recording: asking first");
  if (recording.prompt_open.exchange(true)) return;
  show_confirmation(
      app, {fw::DialogKind::Warning, kTitle, kReloadMessage, "Trotzdem neu laden", kKeepRecording},
      on_reload_confirmed);
}

void on_reload_confirmed(fw::App& app, bool confirmed) {
  recording_state(app).prompt_open.store(false);
  if (!confirmed) return;
  log::info(kTarget, "reload confirmed while recording");
  reload_main_window(app);
}

void reload_main_window(fw::App& app) {
  auto window = app.get_window("main");
  if (!window) return;
  if (auto r = window->reload(); !r) log::warn(kTarget, "reload failed: {}", r.error());
}

}  // namespace pelu::shell
