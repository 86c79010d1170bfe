#pragma once
// The simulated workspace: the frontmost application, the running applications
// that can be activated, the reduce-motion setting, and the activations asked for.
//
// The default world: no frontmost application, no running application, motion
// not reduced.
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model.

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "pelu/platform/workspace.h"

namespace pelu::platform::sim {

class SimWorkspace final : public Workspace {
 public:
  std::optional<int> frontmostApplicationProcessIdentifier() override;
  std::optional<bool> activateRunningApplication(int pid, NSApplicationActivationOptions options) override;
  bool accessibilityDisplayShouldReduceMotion() override;

  // --- control side ---
  // Makes the application frontmost (and running); none: no frontmost application.
  void set_frontmost(std::optional<int> pid);
  void add_running(int pid);
  // Activations answer NO while set.
  void set_refuse_activation(bool refuse);
  void set_reduce_motion(bool on);
  // The process ids that were activated with success, in order.
  std::vector<int> activated() const;
  // Every activation asked for, also refused ones and ones of unknown ids.
  std::vector<int> activation_requests() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::optional<int> frontmost_;
  std::set<int> running_;
  bool refuse_ = false;
  bool reduce_motion_ = false;
  std::vector<int> activated_;
  std::vector<int> requests_;
};

}  // namespace pelu::platform::sim
