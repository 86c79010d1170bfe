#pragma once
// Global shortcuts: their text syntax, the parsed shortcut, the events of a
// registered one, the system's hot-key service underneath, and the framework's
// shortcut service that both runtimes use.
//
// Syntax: modifiers and one key joined by "+", case-insensitive, blanks around
// the parts ignored. Modifiers: "ctrl"/"control", "alt"/"option", "shift",
// "super"/"cmd"/"command". Keys: a letter, a digit, "escape"/"esc", "space",
// "enter"/"return", "tab", "backspace", "delete", "up", "down", "left", "right",
// "f1" to "f12". Examples: "Escape", "ctrl+super+v".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pelu/framework/error.h"
#include "pelu/framework/main_thread.h"

namespace pelu::fw {

inline constexpr std::uint8_t kShortcutControl = 1;
inline constexpr std::uint8_t kShortcutAlt = 2;
inline constexpr std::uint8_t kShortcutShift = 4;
inline constexpr std::uint8_t kShortcutSuper = 8;

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;  // canonical lower-case name: "escape", "v", "space", "f1" …

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
  friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
  // The canonical text: "ctrl+super+v", "escape".
  std::string text() const;
};

// The shortcut of the text; the error says what is wrong with it.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  ShortcutState state = ShortcutState::Pressed;
};
// Called on the thread on which the system reports the key (never under a lock of
// the service).
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutEvent)>;

// The system's hot keys, as the runtime finds them: registers a key combination
// for the whole system and reports its presses and releases. Called on the main
// thread only.
class HotKeySystem {
 public:
  virtual ~HotKeySystem() = default;
  // The hot key's id; the error text when the system refuses it.
  virtual std::expected<std::uint64_t, std::string> register_hotkey(
      const Shortcut& shortcut, std::function<void(ShortcutState)> report) = 0;
  virtual void unregister_hotkey(std::uint64_t id) = 0;
};

// The global-shortcut service of both runtimes. Any thread may call it; the
// registration itself runs on the main thread, and a caller on another thread
// waits for it at most `timeout` (TimedOut: it may still take effect later;
// AppGone: the application stopped). Errors: InvalidArgument for a shortcut that
// is taken or not registered, Failed when the system refuses.
class GlobalShortcuts {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // `system` null: every registration fails (the platform has no hot keys).
  GlobalShortcuts(std::shared_ptr<MainThreadQueue> main_thread,
                  std::shared_ptr<HotKeySystem> system,
                  std::chrono::milliseconds timeout = kDefaultTimeout);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  Result<void> unregister_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;

 private:
  struct Registry;
  const std::shared_ptr<MainThreadQueue> main_thread_;
  const std::shared_ptr<Registry> registry_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace pelu::fw
