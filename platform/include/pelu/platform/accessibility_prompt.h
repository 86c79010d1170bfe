#pragma once
// Stand-in for the two calls that ask the user for the insert permissions:
// AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt (the system shows
// its prompt when the program is not trusted) and CGRequestPostEventAccess. The
// queries that ask nothing are AccessibilityTrust and CoreGraphicsEvents
// (cg_events.h).
//
// Thread safety: every call may be made from any thread.

namespace pelu::platform {

class AccessibilityPrompt {
 public:
  virtual ~AccessibilityPrompt() = default;
  virtual bool AXIsProcessTrustedWithOptions(bool prompt) = 0;
  virtual bool CGRequestPostEventAccess() = 0;
};

}  // namespace pelu::platform
