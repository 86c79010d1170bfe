#pragma once
// Stand-in for the CoreGraphics keyboard event calls that a synthetic key press
// uses: an event source, keyboard events made on it, their flags, posting them at
// the HID tap, and the flags of an event source state.
//
// The calls keep CoreGraphics' names and values.
//
// Thread safety: every call may be made from any thread.

#include <cstdint>
#include <memory>
#include <optional>

namespace pelu::platform {

using CGKeyCode = std::uint16_t;
using CGEventFlags = std::uint64_t;

inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;

enum class CGEventSourceStateID : std::int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

enum class CGEventTapLocation : std::uint32_t {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};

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
