/*
 * Keeps one handler for each shortcut string, with the map guarded by a mutex.
 */
#include "pelu/framework/shortcut_registry.h"

namespace pelu::fw {

std::expected<void, std::string> ShortcutRegistry::register_shortcut(const std::string& shortcut,
                                                                     std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  // A second registration is refused and the first handler stays; replacing it takes an unregister
  // first.
  if (handlers_.count(shortcut)) return std::unexpected("shortcut " + shortcut + " is already registered");
  handlers_[shortcut] = std::move(handler);
  return {};
}

std::expected<void, std::string> ShortcutRegistry::unregister_shortcut(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  // erase() returns the number of entries removed, so 0 means that the shortcut was not there.
  if (!handlers_.erase(shortcut)) return std::unexpected("shortcut " + shortcut + " is not registered");
  return {};
}

bool ShortcutRegistry::is_registered(const std::string& shortcut) const {
  std::lock_guard lock(mutex_);
  return handlers_.count(shortcut) > 0;
}

}  // namespace pelu::fw
