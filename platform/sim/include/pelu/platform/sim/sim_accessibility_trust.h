#pragma once
// The simulated insert permissions: whether the program is trusted for
// Accessibility and may post keyboard events, and how often it asked.
//
// The default world: neither permission granted. A prompt grants nothing by itself
// (the user answers in the system's settings, which the control side plays).
//
// Thread safety: every member may be called from any thread.

#include <atomic>
#include <cstddef>

#include "pelu/platform/accessibility_trust.h"

namespace pelu::platform::sim {

class SimAccessibilityTrust final : public AccessibilityTrust {
 public:
  bool AXIsProcessTrusted() override { return trusted_; }
  bool AXIsProcessTrustedWithOptions(bool prompt) override {
    if (prompt) ++prompts_;
    return trusted_;
  }
  bool CGPreflightPostEventAccess() override { return post_events_; }
  bool CGRequestPostEventAccess() override {
    ++post_requests_;
    return post_events_;
  }

  // --- control side ---
  void set_trusted(bool on) { trusted_ = on; }
  void set_post_events(bool on) { post_events_ = on; }
  std::size_t prompts() const { return prompts_; }
  std::size_t post_requests() const { return post_requests_; }

 private:
  std::atomic<bool> trusted_{false};
  std::atomic<bool> post_events_{false};
  std::atomic<std::size_t> prompts_{0};
  std::atomic<std::size_t> post_requests_{0};
};

}  // namespace pelu::platform::sim
