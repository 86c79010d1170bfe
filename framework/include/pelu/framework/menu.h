#pragma once
// Menus of the tray icon and of the application.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelu/framework/error.h"

namespace pelu::fw {

class App;
struct MenuEvent;

// The contents of the About box of a predefined About item; empty fields are left
// out.
struct AboutMetadata {
  std::string name;
  std::string version;        // shown as the application's version
  std::string short_version;  // shown in parentheses behind the version
  std::string comments;
  bool operator==(const AboutMetadata&) const = default;
};

struct MenuItemSpec {
  enum class Kind {
    Normal,
    Check,
    Separator,
    Submenu,
    Quit,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    CloseWindow,
    Minimize,
    Zoom,
    Fullscreen
  } kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  // Written the way Qt reads key sequences ("Ctrl+Q"); empty: none.
  std::string accelerator;
  std::vector<MenuItemSpec> items;     // Submenu
  std::optional<AboutMetadata> about;  // About
};

// A live menu item, found by its id. Any thread: the setters take effect on the
// main thread later (and are dropped once the application stopped); the getters
// read the item's last known state.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual void set_enabled(bool enabled) = 0;
  virtual void set_checked(bool checked) = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_checked() const = 0;
};

using MenuItemPtr = std::shared_ptr<MenuItem>;

struct TraySpec {
  std::string id;
  std::vector<std::uint8_t> icon_png;
  bool icon_is_template = false;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  // The menu opens on a left click as well as on a right click.
  bool menu_on_left_click = false;
  // Called on the main thread with the clicked item's id (a check item's mark has
  // already been toggled). Without it the application's menu handler gets the
  // event.
  std::function<void(const std::shared_ptr<App>&, const MenuEvent&)> on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Any thread: carried out on the main thread later (dropped once the
  // application stopped, with AppGone).
  virtual Result<void> set_icon(std::vector<std::uint8_t> png) = 0;
  virtual Result<void> set_tooltip(const std::string& text) = 0;
  // The text shown beside the icon; none removes it.
  virtual Result<void> set_title(const std::optional<std::string>& title) = 0;
  // What the icon carries now, as last set. Any thread.
  virtual std::optional<std::string> title() const = 0;
  virtual std::string tooltip() const = 0;
  // The live item with this id anywhere in the tray's menu; null when none.
  virtual MenuItemPtr item(const std::string& id) = 0;
};

using TrayIconPtr = std::shared_ptr<TrayIcon>;

}  // namespace pelu::fw
