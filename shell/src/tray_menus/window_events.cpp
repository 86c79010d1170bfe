#include "pelu/shell/tray_menus/window_events.h"

#include "pelu/log/log.h"
#include "pelu/shell/tray_menus/recording_calls.h"

namespace pelu::shell {

namespace {

void destroy_if_exists(const fw::AppHandle& app, const char* label) {
  if (auto window = app->get_window(label)) (void)window->destroy();
}

void on_main_window_event(const fw::AppHandle& app, fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEvent::Kind::CloseRequested:
      if (dictation_keeps_app_running(app)) {
        event.prevent->prevent();
        if (auto main = app->get_window(kMainLabel)) (void)main->hide();
        pelu::log::info("pelu_med_desktop_lib", "main window hidden; dictation keeps the app running");
        return;
      }
      if (!quit_guard_allows(app)) event.prevent->prevent();
      return;
    case fw::WindowEvent::Kind::Destroyed:
      stop_recording_page_unloaded(app);
      destroy_if_exists(app, kDictationEditorLabel);
      destroy_if_exists(app, kDictationLabel);
      destroy_if_exists(app, kDictationAnswerLabel);
      destroy_if_exists(app, kDictationIndicatorLabel);
      return;
    default:
      return;
  }
}

}  // namespace

// Dictation registers its handle once it runs; until then it never keeps the
// program running and the editor's events have no one to tell.
bool dictation_keeps_app_running(const fw::AppHandle&) { return false; }

void handle_window_event(const fw::AppHandle& app, fw::WindowEvent& event) {
  if (event.label == kMainLabel) on_main_window_event(app, event);
  // dictation-editor: its close is turned into hiding and its focus is tracked by
  // dictation, which does not run in this build yet.
}

}  // namespace pelu::shell
