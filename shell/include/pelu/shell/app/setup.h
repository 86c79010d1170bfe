#pragma once
// The application's setup: run once on the main thread when the application
// object exists.

#include <expected>
#include <string>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {

// The run-time capability of a remote window: the server URL + "*".
fw::Capability remote_server_capability(const Url& server_url);
fw::Capability remote_server_dictation_capability(const Url& server_url);
fw::Capability remote_server_dictation_editor_capability(const Url& server_url);

// Runs once, on the main thread, when the application object exists: chooses the
// server and, when one was chosen, registers CallWatch, builds the tray with
// ServerItems, adds the run-time
// permissions of the remote windows and opens the main window. An error stops the
// start-up.
std::expected<void, std::string> setup_app(const fw::AppHandle& app,
                                           const platform::ManagedPreferences& prefs);

}  // namespace pelu::shell
