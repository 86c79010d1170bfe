/*
 * Brings the application up in a fixed order once a server is known. setup_app settles the server,
 * prepares the call state and the tray, then builds the main window, dictation and the call
 * watcher. Each window's page gets its own list of commands, tied to one window label and to the
 * server's URL, and a list is added before the window or feature that needs it is started. A step
 * that reports an error ends the setup with that error, and the later steps do not run.
 */
#include "pelu/shell/app/setup.h"

#include "pelu/audio_capture/audio_state.h"
#include "pelu/framework/permissions.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/calls/call_watch_loop.h"
#include "pelu/shell/dictation/dictation_start.h"
#include "pelu/shell/main_window/main_window.h"
#include "pelu/shell/recording/tray_status.h"
#include "pelu/shell/tray_menus/tray_menu.h"

namespace pelu::shell {

namespace {

// Ties the commands to a single window label and to the server's URL text with a star appended, so
// another window needs a grant of its own even for the same server.
fw::Capability capability(std::string id, std::string window, const Url& server_url,
                          std::initializer_list<const char*> commands) {
  fw::Capability c;
  c.identifier = std::move(id);
  c.windows = {std::move(window)};
  c.remote_urls = {server_url.str() + "*"};
  for (const char* command : commands) c.permissions.push_back(fw::allow_permission(command));
  return c;
}

}  // namespace

fw::Capability remote_server_capability(const Url& server_url) {
  return capability(
      "remote-server", "main", server_url,
      {"desktop_probe", "desktop_open_external", "desktop_set_recording_active",
       "desktop_audio_capabilities", "desktop_audio_list_sources", "desktop_audio_start",
       "desktop_audio_stop", "desktop_dictation_get_settings", "desktop_dictation_set_enabled",
       "desktop_dictation_open_permission_settings", "desktop_dictation_free_fn_key",
       "desktop_recording_listen", "desktop_recording_muted"});
}

fw::Capability remote_server_dictation_capability(const Url& server_url) {
  return capability(
      "remote-server-dictation", "dictation", server_url,
      {"desktop_dictation_listen", "desktop_dictation_status", "desktop_dictation_result",
       "desktop_dictation_get_settings", "desktop_dictation_set_enabled",
       "desktop_dictation_open_permission_settings"});
}

fw::Capability remote_server_dictation_editor_capability(const Url& server_url) {
  return capability(
      "remote-server-dictation-editor", "dictation-editor", server_url,
      {"desktop_dictation_listen", "desktop_dictation_status", "desktop_dictation_result",
       "desktop_dictation_record", "desktop_dictation_get_settings"});
}

std::expected<void, std::string> setup_app(const fw::AppHandle& app,
                                           const platform::ManagedPreferences& prefs) {
  auto chosen = choose_server(app, prefs);
  if (!chosen) return std::unexpected(chosen.error());
  // Having no server is not an error: setup ends here without tray, main window or call watch, so
  // the code below can count on an active server.
  if (!*chosen) return {};
  const ActiveServer& server = active_server(*app);

  // The watcher's loop ends at its first tick if this state is absent, so it must be registered
  // before start_call_watch.
  register_call_watch(*app);
  if (auto r = build_tray(app); !r) return std::unexpected(r.error());

  // The capture listener marks the tray while application audio is captured.
  if (auto audio = app->try_state<audio_capture::AudioState>()) {
    audio->supervisor().set_listener(tray_status_listener(app));
  }

  // Added before the window is built, so that its page has the commands from its first load.
  if (auto r = app->add_capability(remote_server_capability(server.server_url)); !r) {
    return std::unexpected(r.error());
  }
  auto window = app->build_window(
      main_window_spec(app, server, app_version(*app), app->paths().download_dir));
  if (!window) return std::unexpected(window.error().message);
  if (auto r = app->add_capability(remote_server_dictation_capability(server.server_url)); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = app->add_capability(remote_server_dictation_editor_capability(server.server_url));
      !r) {
    return std::unexpected(r.error());
  }

  // Dictation starts here, after the permissions of its windows exist.
  if (auto r = dictation::start_dictation(app, server); !r) return std::unexpected(r.error());

  // This step cannot fail the setup: if the thread does not start, a warning is logged and the
  // application runs without call prompts.
  start_call_watch(app);
  return {};
}

}  // namespace pelu::shell
