#pragma once
// The registered global shortcuts and their handlers; the keyboard that triggers
// them is the platform's key watcher. One registration per shortcut.
//
// Thread safety: any thread.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "pelu/framework/services.h"

namespace pelu::fw {

class ShortcutRegistry final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const std::string& shortcut,
                                                     std::function<void(const std::string&)> handler) override;
  std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) override;
  bool is_registered(const std::string& shortcut) const override;

 private:
  mutable std::mutex mutex_;  // guards handlers_
  std::map<std::string, std::function<void(const std::string&)>> handlers_;
};

}  // namespace pelu::fw
