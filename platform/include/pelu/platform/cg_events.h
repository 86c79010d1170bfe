#pragma once
// Stand-in for the CoreGraphics event services and the CoreFoundation run loop
// that carries an event tap: the event source state of the HID system (modifier
// flags, key states, seconds since the last event of a type), keyboard events
// (made, read, posted), session event taps with their mach port and run-loop
// source, and the check for the right to post events.
//
// The calls keep the system's names, constants and ownership rules: an object
// that a Create call returns belongs to the caller, who hands it to CFRelease
// once; the event handed to a tap's callback belongs to the system.
//
// Thread safety: every call may be made from any thread. A tap's callback runs on
// the thread whose run loop holds the tap's source, inside CFRunLoopRunInMode.

#include <cstdint>

namespace pelu::platform {

using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x00010000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x00020000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x00040000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x00080000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x00100000;
inline constexpr CGEventFlags kCGEventFlagMaskHelp = 0x00400000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x00800000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x00200000;

using CGKeyCode = std::uint16_t;

using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

using CGEventMask = std::uint64_t;
constexpr CGEventMask CGEventMaskBit(CGEventType type) { return CGEventMask{1} << type; }

using CGEventSourceStateID = std::int32_t;
inline constexpr CGEventSourceStateID kCGEventSourceStatePrivate = -1;
inline constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

using CGEventTapLocation = std::uint32_t;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;
inline constexpr CGEventTapLocation kCGAnnotatedSessionEventTap = 2;

using CGEventTapPlacement = std::uint32_t;
inline constexpr CGEventTapPlacement kCGHeadInsertEventTap = 0;
inline constexpr CGEventTapPlacement kCGTailAppendEventTap = 1;

using CGEventTapOptions = std::uint32_t;
inline constexpr CGEventTapOptions kCGEventTapOptionDefault = 0;
inline constexpr CGEventTapOptions kCGEventTapOptionListenOnly = 1;

using CGEventField = std::uint32_t;
inline constexpr CGEventField kCGKeyboardEventAutorepeat = 8;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;

// Opaque objects of the system; the implementation defines them.
struct CGEventSourceObject;
using CGEventSourceRef = CGEventSourceObject*;
struct CGEvent;
using CGEventRef = CGEvent*;
struct CGEventTapProxyObject;
using CGEventTapProxy = CGEventTapProxyObject*;
struct CFMachPort;
using CFMachPortRef = CFMachPort*;
struct CFRunLoopSource;
using CFRunLoopSourceRef = CFRunLoopSource*;
struct CFRunLoop;
using CFRunLoopRef = CFRunLoop*;

// The tap's callback: returns the event to pass it on, or null to swallow it.
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                          void* user_info);

using CFRunLoopMode = const char*;
inline constexpr CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
using CFTimeInterval = double;
using CFIndex = long;

using CFRunLoopRunResult = std::int32_t;
inline constexpr CFRunLoopRunResult kCFRunLoopRunFinished = 1;  // nothing to run in the mode
inline constexpr CFRunLoopRunResult kCFRunLoopRunStopped = 2;
inline constexpr CFRunLoopRunResult kCFRunLoopRunTimedOut = 3;
inline constexpr CFRunLoopRunResult kCFRunLoopRunHandledSource = 4;

// Virtual key codes that the program names.
inline constexpr CGKeyCode kVK_ANSI_V = 9;
inline constexpr CGKeyCode kVK_ANSI_C = 8;
inline constexpr CGKeyCode kVK_ANSI_Z = 6;
inline constexpr CGKeyCode kVK_Return = 36;
inline constexpr CGKeyCode kVK_Space = 49;
inline constexpr CGKeyCode kVK_Escape = 53;
inline constexpr CGKeyCode kVK_Command = 55;
inline constexpr CGKeyCode kVK_ANSI_KeypadEnter = 76;

class CoreGraphicsEvents {
 public:
  virtual ~CoreGraphicsEvents() = default;

  // --- event source state ---
  virtual CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID state) = 0;
  virtual bool CGEventSourceKeyState(CGEventSourceStateID state, CGKeyCode key) = 0;
  // Seconds since the last event of the type; very large when there was none.
  virtual double CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID state,
                                                        CGEventType type) = 0;

  // An event source of the state (kCGEventSourceStatePrivate for events of the
  // program's own); null when it cannot be made. The caller releases it.
  virtual CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) = 0;

  // --- events ---
  // A key-down or key-up event of the key; null when it cannot be made. The
  // caller releases it. `source` is the event source, null for none.
  virtual CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key,
                                                bool key_down) = 0;
  virtual CGEventType CGEventGetType(CGEventRef event) = 0;
  virtual CGEventFlags CGEventGetFlags(CGEventRef event) = 0;
  virtual void CGEventSetFlags(CGEventRef event, CGEventFlags flags) = 0;
  virtual std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) = 0;
  // Posts a copy of the event into the event stream at the location; the caller
  // keeps its event. Without the right to post events the system drops it.
  virtual void CGEventPost(CGEventTapLocation location, CGEventRef event) = 0;
  // Whether the program may post events; asks the user nothing.
  virtual bool CGPreflightPostEventAccess() = 0;

  // --- event taps ---
  // A tap on the events of `mask` at the location; null when the system refuses
  // it. The tap starts switched on.
  virtual CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                                         CGEventTapOptions options, CGEventMask mask,
                                         CGEventTapCallBack callback, void* user_info) = 0;
  virtual void CGEventTapEnable(CFMachPortRef tap, bool enable) = 0;
  virtual bool CGEventTapIsEnabled(CFMachPortRef tap) = 0;
  // The port no longer delivers anything; its tap is gone from the event stream.
  virtual void CFMachPortInvalidate(CFMachPortRef port) = 0;
  // Null when the source cannot be made. `allocator` is null for the default.
  virtual CFRunLoopSourceRef CFMachPortCreateRunLoopSource(void* allocator, CFMachPortRef port,
                                                           CFIndex order) = 0;

  // --- run loop ---
  // The calling thread's run loop (made on first use, owned by the system).
  virtual CFRunLoopRef CFRunLoopGetCurrent() = 0;
  virtual void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                  CFRunLoopMode mode) = 0;
  virtual void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                     CFRunLoopMode mode) = 0;
  // Runs the calling thread's run loop in the mode for at most `seconds`;
  // kCFRunLoopRunFinished at once when the mode has no source.
  virtual CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                bool return_after_source_handled) = 0;

  // --- ownership ---
  virtual void CFRelease(CGEventSourceRef source) = 0;
  virtual void CFRelease(CGEventRef event) = 0;
  virtual void CFRelease(CFMachPortRef port) = 0;
  virtual void CFRelease(CFRunLoopSourceRef source) = 0;
};

// Stand-in for the Accessibility trust query (ApplicationServices).
//
// Thread safety: any thread.
class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Whether the user granted the program accessibility access; asks nothing.
  virtual bool AXIsProcessTrusted() = 0;
};

}  // namespace pelu::platform
