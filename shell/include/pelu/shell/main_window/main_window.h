#pragma once
// The main window: the server's web application, with the shell script and the
// navigation, new-window, download and page-load hooks.

#include <filesystem>
#include <optional>
#include <string_view>

#include "pelu/framework/app.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {

inline constexpr const char* kMainLabel = "main";

// The window's description for the framework. The hooks hold their own copies of
// the server URL and the auth URL and a weak handle of the application (the
// application owns the window). Main thread.
fw::WindowSpec main_window_spec(const fw::AppHandle& app, const ActiveServer& server,
                                std::string_view app_version,
                                std::optional<std::filesystem::path> downloads_folder);

}  // namespace pelu::shell
