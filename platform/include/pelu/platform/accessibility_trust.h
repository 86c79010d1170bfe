#pragma once
// Stand-in for the system's two insert permissions: the Accessibility trust
// (AXIsProcessTrusted, AXIsProcessTrustedWithOptions with the prompt option) and
// the permission to post keyboard events (CGPreflightPostEventAccess,
// CGRequestPostEventAccess).
//
// Thread safety: every call may be made from any thread.

namespace pelu::platform {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  virtual bool AXIsProcessTrusted() = 0;
  // With kAXTrustedCheckOptionPrompt = prompt: the system shows its prompt when
  // the program is not trusted.
  virtual bool AXIsProcessTrustedWithOptions(bool prompt) = 0;
  virtual bool CGPreflightPostEventAccess() = 0;
  virtual bool CGRequestPostEventAccess() = 0;
};

}  // namespace pelu::platform
