#pragma once
// Stand-in for the parts of NSWorkspace and NSRunningApplication that dictation
// uses: the frontmost application's process id, activating a running application
// by its process id, and the system's reduce-motion setting.
//
// Thread safety: every call may be made from any thread (the program makes them on
// the main thread, as AppKit wants).

#include <optional>

namespace pelu::platform {

// NSApplicationActivationOptions; the program passes 0.
using NSApplicationActivationOptions = unsigned;

class Workspace {
 public:
  virtual ~Workspace() = default;
  // sharedWorkspace.frontmostApplication.processIdentifier; none when there is no
  // frontmost application.
  virtual std::optional<int> frontmostApplicationProcessIdentifier() = 0;
  // runningApplicationWithProcessIdentifier: followed by activateWithOptions:.
  // None: there is no running application with that id; otherwise the answer of
  // the activation (NO when the system refused it).
  virtual std::optional<bool> activateRunningApplication(
      int pid, NSApplicationActivationOptions options) = 0;
  // sharedWorkspace.accessibilityDisplayShouldReduceMotion.
  virtual bool accessibilityDisplayShouldReduceMotion() = 0;
};

}  // namespace pelu::platform
