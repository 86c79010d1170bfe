#include "pelu/shell/tray_menus/window_events.h"

#include "pelu/log/log.h"
#include "pelu/shell/recording/recording_guards.h"
#include "required_state.h"

namespace pelu::shell {

namespace {

void destroy_if_exists(const fw::AppHandle& app, const char* label) {
  if (auto window = app->get_window(label)) (void)window->destroy();
}

void on_main_window_event(const fw::AppHandle& app, fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEvent::Kind::CloseRequested:
      if (auto hooks = app->try_state<DictationWindowHooks>();
          hooks && hooks->keeps_app_running && hooks->keeps_app_running()) {
        event.prevent->prevent();
        if (auto main = app->get_window(kMainLabel)) (void)main->hide();
        pelu::log::info("pelu_med_desktop_lib",
                        "main window hidden; dictation keeps the app running");
        return;
      }
      if (!guard_quit_while_recording(required_state<RecordingState>(*app, "RecordingState"),
                                      *app)) {
        event.prevent->prevent();
      }
      return;
    case fw::WindowEvent::Kind::Destroyed:
      stop_recording(*app, audio_capture::StopReason::PageUnloaded);
      destroy_if_exists(app, kDictationEditorLabel);
      destroy_if_exists(app, kDictationLabel);
      destroy_if_exists(app, kDictationAnswerLabel);
      destroy_if_exists(app, kDictationIndicatorLabel);
      return;
    default:
      return;
  }
}

void on_editor_event(const fw::AppHandle& app, fw::WindowEvent& event) {
  auto hooks = app->try_state<DictationWindowHooks>();
  if (!hooks) return;
  switch (event.kind) {
    case fw::WindowEvent::Kind::CloseRequested:
      event.prevent->prevent();
      if (hooks->hide_editor) hooks->hide_editor();
      return;
    case fw::WindowEvent::Kind::Destroyed:
      if (hooks->set_editor_focused) hooks->set_editor_focused(false);
      return;
    case fw::WindowEvent::Kind::Focused:
      if (hooks->set_editor_focused) hooks->set_editor_focused(event.focused);
      return;
  }
}

}  // namespace

void handle_window_event(const fw::AppHandle& app, fw::WindowEvent& event) {
  if (event.label == kMainLabel) {
    on_main_window_event(app, event);
  } else if (event.label == kDictationEditorLabel) {
    on_editor_event(app, event);
  }
}

}  // namespace pelu::shell
