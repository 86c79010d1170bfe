#pragma once
// What the tray menu's items do, and the server switch with its two dialogs.
//
// Thread: the menu handler, switch_server and warn_switch_while_recording run on
// the main thread; on_server_switch_confirmed runs on the dialog service's answer
// thread.

#include <string>

#include "pelu/framework/app.h"
#include "pelu/framework/events.h"

namespace pelu::shell {

// The tray menu's handler, by item id; unknown ids are ignored. Aborts when
// ActiveServer or ServerItems is missing (both exist while the tray does).
void handle_tray_menu_event(const fw::AppHandle& app, const std::string& id);
// The framework's call entry; only forwards.
void handle_tray_menu_event_shim(const fw::AppHandle& app, const fw::MenuEvent& event);

// Corrects the two server check marks, then asks to switch to the target: not
// for the current server, not while recording (refusal dialog), else the
// confirmation dialog, whose answer arrives later.
void switch_server(const fw::AppHandle& app, const std::string& target_url,
                   const std::string& display_name);

// True when a recording blocks a server switch; the refusal dialog was shown.
bool warn_switch_while_recording(const fw::AppHandle& app);

// The answer of the switch confirmation. On confirm the recording flag is read
// again (a recording may have started while the dialog was open): while recording
// the switch is refused as at first; otherwise the target is stored and the
// program restarts. Any thread.
void on_server_switch_confirmed(bool confirmed, const fw::AppHandle& app,
                                const std::string& target_url);

}  // namespace pelu::shell
