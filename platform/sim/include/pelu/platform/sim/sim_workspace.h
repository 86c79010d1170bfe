#pragma once
// The simulated workspace (NSWorkspace, NSRunningApplication) over the simulated
// desktop's applications: the frontmost one and activation are the desktop's, so
// that the editor's focus hand-back and text insertion see the same front. Adds
// the reduce-motion setting and a record of the activations asked for.
//
// The simulated prompts for the insert permissions answer from the simulated
// keyboard's privacy switches and count how often the program asked; a prompt
// grants nothing by itself.
//
// Thread safety: every member may be called from any thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "pelu/platform/accessibility_prompt.h"
#include "pelu/platform/sim/sim_desktop.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/platform/workspace.h"

namespace pelu::platform::sim {

class SimWorkspace final : public Workspace {
 public:
  explicit SimWorkspace(SimDesktop& desktop) : desktop_(desktop) {}

  std::optional<int> frontmostApplicationProcessIdentifier() override;
  std::optional<bool> activateRunningApplication(int pid,
                                                 NSApplicationActivationOptions options) override;
  bool accessibilityDisplayShouldReduceMotion() override { return reduce_motion_; }

  // --- control side ---
  void set_reduce_motion(bool on) { reduce_motion_ = on; }
  // Every activation asked for, in order, with its answer.
  std::vector<std::pair<int, bool>> activations() const;

 private:
  SimDesktop& desktop_;
  std::atomic<bool> reduce_motion_{false};
  mutable std::mutex mutex_;  // guards activations_
  std::vector<std::pair<int, bool>> activations_;
};

class SimAccessibilityPrompt final : public AccessibilityPrompt {
 public:
  explicit SimAccessibilityPrompt(SimKeyboard& keyboard) : keyboard_(keyboard) {}
  bool AXIsProcessTrustedWithOptions(bool prompt) override {
    if (prompt) ++prompts_;
    return keyboard_.AXIsProcessTrusted();
  }
  bool CGRequestPostEventAccess() override {
    ++post_requests_;
    return keyboard_.CGPreflightPostEventAccess();
  }
  std::size_t prompts() const { return prompts_; }
  std::size_t post_requests() const { return post_requests_; }

 private:
  SimKeyboard& keyboard_;
  std::atomic<std::size_t> prompts_{0};
  std::atomic<std::size_t> post_requests_{0};
};

}  // namespace pelu::platform::sim
