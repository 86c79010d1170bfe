#pragma once
// The application menu (four German submenus), its two own items, and the About
// box's contents.
//
// Thread: main thread.

#include <string>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/framework/menu.h"

namespace pelu::shell {

inline constexpr const char* kMenuQuit = "pelu-quit";
inline constexpr const char* kMenuReload = "pelu-reload";

// Name, build commit as the version, package version as the short version, and
// the comments; nothing else.
fw::AboutMetadata about_metadata(const fw::App& app);

// "Pelu-Med", "Bearbeiten", "Darstellung", "Fenster", each with its items. The
// accelerators are this desktop's: Ctrl where macOS has Command.
std::vector<fw::MenuItemSpec> build_app_menu(const fw::AppHandle& app);

// pelu-quit and pelu-reload through the recording guards; other ids do nothing.
void handle_app_menu_event(const fw::AppHandle& app, const std::string& id);

}  // namespace pelu::shell
