/*
 * Parses shortcut text into modifier bits plus one key, and ties such shortcuts to system hot
 * keys. Registering and unregistering are packed as work for the main thread, where the system is
 * called, and the caller gets the result back or an error if the call fails. The registry maps a
 * shortcut to its system id and handler, and its entry is what keeps the handler alive for later
 * key reports.
 */
#include "pelu/framework/shortcuts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace pelu::fw {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Expects lower-case input. Zero means that the word is no modifier, which parse_shortcut() relies
// on.
std::uint8_t modifier_of(const std::string& part) {
  if (part == "ctrl" || part == "control") return kShortcutControl;
  if (part == "alt" || part == "option") return kShortcutAlt;
  if (part == "shift") return kShortcutShift;
  if (part == "super" || part == "cmd" || part == "command") return kShortcutSuper;
  return 0;
}

// The canonical name of a key, empty when it is none.
std::string key_of(const std::string& part) {
  // A lone "f" is taken here as a letter, so the function-key test below needs at least two
  // characters.
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return part;
  if (part == "esc" || part == "escape") return "escape";
  if (part == "return" || part == "enter") return "enter";
  static constexpr std::array<std::string_view, 8> kNamed{"space", "tab",  "backspace", "delete",
                                                          "up",    "down", "left",      "right"};
  if (std::find(kNamed.begin(), kNamed.end(), part) != kNamed.end()) return part;
  if (part.size() >= 2 && part.size() <= 3 && part[0] == 'f') {
    const std::string digits = part.substr(1);
    // Refuses a leading zero, so "f01" does not become a second name for "f1". With at most two
    // digits, std::stoi cannot overflow.
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        digits[0] != '0') {
      int n = std::stoi(digits);
      if (n >= 1 && n <= 12) return part;
    }
  }
  return {};
}

}  // namespace

// The modifiers come out in a fixed order, so spellings of one shortcut meet in one text:
// "Shift+Control+A" parses and prints as "ctrl+shift+a".
std::string Shortcut::text() const {
  std::string out;
  if (modifiers & kShortcutControl) out += "ctrl+";
  if (modifiers & kShortcutAlt) out += "alt+";
  if (modifiers & kShortcutShift) out += "shift+";
  if (modifiers & kShortcutSuper) out += "super+";
  return out + key;
}

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  if (trim(text).empty()) return std::unexpected(std::string("empty shortcut"));
  if (text.size() > 64) return std::unexpected(std::string("shortcut too long"));
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    // Splits at each plus sign and keeps empty parts, so "ctrl++a" gives "ctrl", "", "a" and is
    // refused below. For the last part npos serves as the length, which substr() takes as the rest
    // of the text.
    std::size_t plus = text.find('+', start);
    parts.push_back(
        lower(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start))));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty())
      return std::unexpected("empty part in shortcut \"" + std::string(text) + "\"");
    // Only the last part may be the key; the parts before it must be modifiers.
    if (i + 1 < parts.size()) {
      std::uint8_t m = modifier_of(part);
      if (!m) return std::unexpected("unknown modifier \"" + part + "\"");
      // Compares bits, not words, so "ctrl+control+a" is refused too.
      if (shortcut.modifiers & m) return std::unexpected("modifier \"" + part + "\" given twice");
      shortcut.modifiers |= m;
    } else {
      shortcut.key = key_of(part);
      if (shortcut.key.empty()) {
        // A modifier in the key's place, as in "ctrl+shift", gets the clearer message that the key
        // is absent.
        return std::unexpected(modifier_of(part)
                                   ? "shortcut \"" + std::string(text) + "\" has no key"
                                   : "unknown key \"" + part + "\"");
      }
    }
  }
  return shortcut;
}

// The registered shortcuts. The map is touched under the mutex; the system is
// called on the main thread only. Hot-key reports hold the registry weakly.
struct GlobalShortcuts::Registry {
  explicit Registry(std::shared_ptr<HotKeySystem> s) : system(std::move(s)) {}
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<ShortcutHandler> handler;
  };
  const std::shared_ptr<HotKeySystem> system;
  mutable std::mutex mutex;  // guards entries
  std::map<Shortcut, Entry> entries;
};

GlobalShortcuts::GlobalShortcuts(std::shared_ptr<MainThreadQueue> main_thread,
                                 std::shared_ptr<HotKeySystem> system,
                                 std::chrono::milliseconds timeout)
    : main_thread_(std::move(main_thread)),
      registry_(std::make_shared<Registry>(std::move(system))),
      timeout_(timeout) {}

GlobalShortcuts::~GlobalShortcuts() = default;

Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  // The queued work holds the registry weakly: if the object is destroyed before the work runs, it
  // reports that the application is gone instead of touching freed data.
  std::weak_ptr<Registry> weak = registry_;
  auto shared_handler = std::make_shared<ShortcutHandler>(std::move(handler));
  auto work = [weak, shortcut, shared_handler]() -> Result<void> {
    auto registry = weak.lock();
    if (!registry) return std::unexpected(app_gone_error());
    {
      // The lock covers the lookup only, so it is not held while the system is called. Entries
      // change only in main-thread work, which keeps another registration from slipping in
      // between.
      std::lock_guard lock(registry->mutex);
      if (registry->entries.count(shortcut)) {
        return std::unexpected(Error{ErrorCode::InvalidArgument,
                                     "shortcut " + shortcut.text() + " is already registered"});
      }
    }
    if (!registry->system) {
      return std::unexpected(Error{ErrorCode::Failed, "this system offers no global shortcuts"});
    }
    // The hot-key callback does not own the handler. Once the entry is erased, a late report finds
    // the pointer expired and does nothing.
    std::weak_ptr<ShortcutHandler> weak_handler = shared_handler;
    auto id =
        registry->system->register_hotkey(shortcut, [weak_handler, shortcut](ShortcutState state) {
          if (auto h = weak_handler.lock()) (*h)(shortcut, ShortcutEvent{state});
        });
    if (!id) return std::unexpected(Error{ErrorCode::Failed, id.error()});
    std::lock_guard lock(registry->mutex);
    registry->entries[shortcut] = {*id, shared_handler};
    return {};
  };
  auto r = call_on_main_thread<Result<void>>(*main_thread_, std::move(work), timeout_);
  // Two layers of failure: r itself fails when the main thread gave no result, while the value
  // inside it is the outcome of the work.
  if (!r) return std::unexpected(r.error());
  return *r;
}

// Takes the id and erases the entry under the lock, then tells the system after releasing it.
Result<void> GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::weak_ptr<Registry> weak = registry_;
  auto work = [weak, shortcut]() -> Result<void> {
    auto registry = weak.lock();
    if (!registry) return std::unexpected(app_gone_error());
    std::uint64_t id = 0;
    {
      std::lock_guard lock(registry->mutex);
      auto it = registry->entries.find(shortcut);
      if (it == registry->entries.end()) {
        return std::unexpected(Error{ErrorCode::InvalidArgument,
                                     "shortcut " + shortcut.text() + " is not registered"});
      }
      id = it->second.id;
      registry->entries.erase(it);
    }
    // The system pointer is not null here, because an entry is stored only after register_hotkey()
    // succeeded on it.
    registry->system->unregister_hotkey(id);
    return {};
  };
  auto r = call_on_main_thread<Result<void>>(*main_thread_, std::move(work), timeout_);
  if (!r) return std::unexpected(r.error());
  return *r;
}

// Answers on the calling thread, without a trip to the main thread; the mutex is enough for
// reading the map.
bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(registry_->mutex);
  return registry_->entries.count(shortcut) > 0;
}

}  // namespace pelu::fw
