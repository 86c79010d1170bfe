#include "pelu/platform/sim/sim_workspace.h"

namespace pelu::platform::sim {

std::optional<int> SimWorkspace::frontmostApplicationProcessIdentifier() {
  auto pid = desktop_.frontmost();
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

std::optional<bool> SimWorkspace::activateRunningApplication(int pid,
                                                             NSApplicationActivationOptions) {
  const bool exists = desktop_.app(pid).has_value();
  const bool activated = exists && desktop_.activate(pid);
  {
    std::lock_guard lock(mutex_);
    activations_.emplace_back(pid, activated);
  }
  if (!exists) return std::nullopt;
  return activated;
}

std::vector<std::pair<int, bool>> SimWorkspace::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace pelu::platform::sim
