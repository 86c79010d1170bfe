#pragma once
// What a test of the simulated build reads back from the desktop and does to it,
// where a Linux desktop cannot show it the way macOS shows it to a user: what the
// program asked the system to open, the message dialogs, the tray icon and its
// menu, the application menu and the windows.
//
// These are test faces, not features: the runtime has them only when the
// executable asks for them (QtRuntime::enable_test_faces, done when the simulated
// Mac's scenario file or control socket is set), and nothing in the shell sees
// them.
//
// Thread safety: any thread. Reads and clicks of the user interface are carried
// out on the main thread; the caller waits at most `kMainThreadTimeout` and gets
// an error when the main thread did not answer in time (it is never blocked).

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "pelu/base/json.h"

namespace pelu::fw::qt {

struct TestFaceOptions {
  // True: URLs and files are only recorded, never handed to the system.
  bool open_nothing = false;
};

class TestFaces {
 public:
  static constexpr std::chrono::milliseconds kMainThreadTimeout{3000};

  virtual ~TestFaces() = default;

  // The URLs and paths the program asked the system to open, in order.
  virtual std::vector<std::string> opened() const = 0;

  // The message dialogs shown and still open, oldest first:
  // [{"kind": "info"|"warning"|"error", "title", "message", "buttons": [labels]}].
  virtual std::expected<Json, std::string> dialogs() = 0;
  // Clicks the button with this label in the oldest open dialog.
  virtual std::expected<void, std::string> answer_dialog(const std::string& button) = 0;

  // The tray icons: [{"id", "title", "tooltip", "menu": [items]}], where an item is
  // {"id", "label", "enabled", "checked"}, {"separator": true} or a submenu
  // {"label", "enabled", "items": [...]}.
  virtual std::expected<Json, std::string> tray() = 0;
  virtual std::expected<void, std::string> click_tray_item(const std::string& id) = 0;

  // The application menu: [{"label", "enabled", "items": [items as in the tray]}].
  virtual std::expected<Json, std::string> app_menu() = 0;
  virtual std::expected<void, std::string> click_menu_item(const std::string& id) = 0;

  // Every window: [{"label", "title", "visible", "focused", "frame": {"x", "y",
  // "width", "height"}, "always_on_top"}].
  virtual std::expected<Json, std::string> windows() = 0;
  // Leaves no window of the program active, as when the user turns to another
  // application.
  virtual std::expected<void, std::string> deactivate_windows() = 0;
  // How often each window's cookies were read (Window::cookies_for_url), by label:
  // {"main": 2}. Labels never read are missing.
  virtual Json cookie_reads() const = 0;
};

}  // namespace pelu::fw::qt
