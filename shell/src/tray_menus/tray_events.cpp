#include "pelu/shell/tray_menus/tray_events.h"

#include "pelu/log/log.h"
#include "pelu/shell/app/run.h"
#include "pelu/shell/calls/call_prompt.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/connect/connect_window.h"
#include "pelu/shell/diagnostics/export_diagnostics.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/recording/recording_guards.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/shell/server/server.h"
#include "pelu/shell/tray_menus/tray_menu.h"
#include "required_state.h"

namespace pelu::shell {

namespace {

constexpr const char* kTargetTray = "pelu_med_desktop_lib::tray";
constexpr const char* kTargetCallWatch = "pelu_med_desktop_lib::call_watch";

ServerItems& server_items(const fw::AppHandle& app) {
  return required_state<ServerItems>(*app, "ServerItems");
}

void on_call_prompt_toggled(const fw::AppHandle& app) {
  const auto& item = server_items(app).call_prompt;
  const bool enabled = item ? item->is_checked() : true;
  if (auto watch = app->try_state<CallWatch>()) watch->enabled.store(enabled);
  if (auto store = settings_store_builder(*app)) {
    (*store)->set("call_prompt_enabled", enabled);
    // A failed save leaves the stored value as it was; the switch holds for this run.
    (void)(*store)->save();
  }
  if (!enabled) close_call_prompt(*app);
  pelu::log::info(kTargetCallWatch, "call prompt enabled: {}", enabled);
}

}  // namespace

void handle_tray_menu_event(const fw::AppHandle& app, const std::string& id) {
  if (id == kTrayShow) {
    show_main_window(app);
  } else if (id == kTrayQuit) {
    if (guard_quit_while_recording(required_state<RecordingState>(*app, "RecordingState"), *app))
      app->exit(0);
  } else if (id == kTrayDictationEditor) {
    // Opens the editor through dictation when it runs; without it nothing.
    if (auto handle = app->try_state<dictation::DictationHandle>())
      handle->send(dictation::msg::OpenEditor{});
  } else if (id == kTrayServerCloud) {
    switch_server(app, std::string(kCloudServerUrl), "Pelu-Med Cloud");
  } else if (id == kTrayServerTest) {
    switch_server(app, std::string(kTestServerUrl), "das Testsystem");
  } else if (id == kTrayServerOther) {
    if (warn_switch_while_recording(app)) return;
    if (auto r = open_connect_window(app); !r)
      pelu::log::warn(kTargetTray, "connect window: {}", r.error());
  } else if (id == kTrayCallPrompt) {
    on_call_prompt_toggled(app);
  } else if (id == kTrayDiagnostics) {
    export_diagnostics(app);
  }
}

void handle_tray_menu_event_shim(const fw::AppHandle& app, const fw::MenuEvent& event) {
  handle_tray_menu_event(app, event.id);
}

void switch_server(const fw::AppHandle& app, const std::string& target_url,
                   const std::string& display_name) {
  const Url& current = active_server(*app).server_url;
  ServerItems& items = server_items(app);
  // A click toggles a check item's mark; the marks always show the current server.
  if (items.cloud) items.cloud->set_checked(is_cloud_server(current));
  if (items.test) items.test->set_checked(is_test_server(current));
  if (same_origin_as_text(current, target_url)) return;
  if (warn_switch_while_recording(app)) return;
  fw::ConfirmDialog dialog;
  dialog.kind = fw::DialogKind::Info;
  dialog.title = "Server wechseln";
  dialog.message = "Zu " + display_name +
                   " wechseln? Pelu-Med startet dazu neu, danach melden Sie sich dort an.";
  dialog.ok_label = "Wechseln und neu starten";
  dialog.cancel_label = "Abbrechen";
  app->dialogs().confirm(std::move(dialog),
                         [weak = std::weak_ptr<fw::App>(app), target_url](bool confirmed) {
                           if (auto live = weak.lock())
                             on_server_switch_confirmed(confirmed, live, target_url);
                         });
}

bool warn_switch_while_recording(const fw::AppHandle& app) {
  auto recording = app->try_state<RecordingState>();
  if (!recording || !recording->is_active()) return false;
  fw::MessageDialog dialog;
  dialog.kind = fw::DialogKind::Info;
  dialog.title = "Aufnahme läuft";
  dialog.message = "Während einer Aufnahme kann der Server nicht gewechselt werden.";
  app->dialogs().message(std::move(dialog));
  return true;
}

void on_server_switch_confirmed(bool confirmed, const fw::AppHandle& app,
                                const std::string& target_url) {
  if (!confirmed) return;
  // The restart would cut off a recording that began while the dialog was open.
  if (warn_switch_while_recording(app)) return;
  if (auto r = store_server_url(*app, target_url); !r) {
    pelu::log::warn(kTargetTray, "server switch failed: {}", r.error());
    return;
  }
  pelu::log::info(kTargetTray, "server switched, restarting");
  app->restart();
}

}  // namespace pelu::shell
