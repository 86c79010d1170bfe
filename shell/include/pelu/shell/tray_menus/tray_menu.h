#pragma once
// The tray icon "main" and its menu: items, German labels, order, check marks and
// enabled states, the server info row, the picture, and ServerItems.
//
// Thread: the menu model is pure and may be built anywhere; build_tray runs on
// the main thread (the setup).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/framework/menu.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayShow = "tray-show";
inline constexpr const char* kTrayDictationEditor = "tray-dictation-editor";
inline constexpr const char* kTrayServerCloud = "tray-server-cloud";
inline constexpr const char* kTrayServerTest = "tray-server-test";
inline constexpr const char* kTrayServerOther = "tray-server-other";
inline constexpr const char* kTrayCallPrompt = "tray-call-prompt";
inline constexpr const char* kTrayDiagnostics = "tray-diagnostics";
inline constexpr const char* kTrayQuit = "tray-quit";

// Handles of the four tray items that other code changes later; registered as
// managed state by the setup. Any thread (the items hand their changes to the
// main thread).
struct ServerItems {
  fw::MenuItemPtr cloud;
  fw::MenuItemPtr test;
  fw::MenuItemPtr call_prompt;
  fw::MenuItemPtr dictation_editor;
};

bool is_cloud_server(const Url& server_url);
bool is_test_server(const Url& server_url);

// The disabled row that names the server, by source; none for a stored cloud or
// test server, whose check marks show it.
std::optional<std::string> server_info_text(const ActiveServer& server);

// "Testsystem (test.pelu-med.example)"
std::string test_server_label();

struct TrayMenuInputs {
  ActiveServer server;
  bool call_prompt_enabled = true;
  std::string version_label;
  fw::AboutMetadata about;
};

// The tray menu in display order.
std::vector<fw::MenuItemSpec> tray_menu_items(const TrayMenuInputs& inputs);

// The built-in 56 x 44 RGBA picture (PNG): a black microphone over a sound wave
// on a clear ground.
std::vector<std::uint8_t> tray_icon_png();

// A tray builder with the id "main", and the same builder with the tooltip
// "Pelu-Med".
fw::TraySpec tray_builder_with_id();
fw::TraySpec tray_builder_tooltip(fw::TraySpec builder);

// Builds the tray menu, registers ServerItems and builds the icon with its menu
// handler. Needs ActiveServer and CallWatch; any failure stops the start-up.
// Main thread.
std::expected<void, std::string> build_tray(const fw::AppHandle& app);

}  // namespace pelu::shell
