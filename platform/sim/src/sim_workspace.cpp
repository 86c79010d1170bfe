#include "pelu/platform/sim/sim_workspace.h"

namespace pelu::platform::sim {

std::optional<int> SimWorkspace::frontmostApplicationProcessIdentifier() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::optional<bool> SimWorkspace::activateRunningApplication(int pid, NSApplicationActivationOptions) {
  std::lock_guard lock(mutex_);
  requests_.push_back(pid);
  if (!running_.count(pid)) return std::nullopt;
  if (refuse_) return false;
  frontmost_ = pid;
  activated_.push_back(pid);
  return true;
}

bool SimWorkspace::accessibilityDisplayShouldReduceMotion() {
  std::lock_guard lock(mutex_);
  return reduce_motion_;
}

void SimWorkspace::set_frontmost(std::optional<int> pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
  if (pid) running_.insert(*pid);
}

void SimWorkspace::add_running(int pid) {
  std::lock_guard lock(mutex_);
  running_.insert(pid);
}

void SimWorkspace::set_refuse_activation(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

void SimWorkspace::set_reduce_motion(bool on) {
  std::lock_guard lock(mutex_);
  reduce_motion_ = on;
}

std::vector<int> SimWorkspace::activated() const {
  std::lock_guard lock(mutex_);
  return activated_;
}

std::vector<int> SimWorkspace::activation_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace pelu::platform::sim
