#pragma once
// Stand-in for the CoreGraphics keyboard event calls that a synthetic key press
// uses: an event source, keyboard events made on it, their flags, posting them at
// the HID tap, and the flags of an event source state.
//
// The calls keep CoreGraphics' names; the types and constants are those of
// cg_events.h.
//
// Thread safety: every call may be made from any thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "pelu/platform/cg_events.h"

namespace pelu::platform {

// A CGEventSourceRef; opaque, released when the last copy goes.
class CGEventSource {
 public:
  virtual ~CGEventSource() = default;
};
using CGEventSourceRef = std::shared_ptr<CGEventSource>;

// A keyboard CGEventRef.
struct CGKeyboardEvent {
  CGKeyCode key = 0;
  bool key_down = false;
  CGEventFlags flags = 0;
};

inline void CGEventSetFlags(CGKeyboardEvent& event, CGEventFlags flags) { event.flags = flags; }

class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;
  // Null when the source cannot be made.
  virtual CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) = 0;
  // None when the event cannot be made.
  virtual std::optional<CGKeyboardEvent> CGEventCreateKeyboardEvent(const CGEventSourceRef& source, CGKeyCode key,
                                                                    bool key_down) = 0;
  virtual void CGEventPost(CGEventTapLocation tap, const CGKeyboardEvent& event) = 0;
  // The modifier flags that the state reports as held now.
  virtual CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID state) = 0;
};

}  // namespace pelu::platform
