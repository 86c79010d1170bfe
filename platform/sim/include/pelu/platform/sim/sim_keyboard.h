#pragma once
// The simulated keyboard and the event stream it feeds: the HID system state that
// CoreGraphics reports (modifier flags, keys down, the time of the last key-down),
// the session event taps with their run loops, the system's hot keys, posted
// events, the two privacy switches (accessibility, posting events) and the
// receiver that stands for the focused element of the frontmost application.
//
// The path of a key: press() and release() change the HID state at once and send
// the key's event down the event stream. A key-down or key-up that belongs to a
// registered hot key goes to the hot key's handler and no further. Every other
// event (and every event posted with CGEventPost, which the HID state does not
// see) visits the enabled taps whose mask holds its type, in the taps' order
// (inserted at the head first); a tap's callback runs on the thread whose run loop
// holds the tap's source, inside CFRunLoopRunInMode, so the event waits there
// until that thread runs its run loop. A callback that returns null swallows the
// event. An event that passed every tap reaches the receiver, on the thread that
// moved it last. Events keep their order: a later event never overtakes an earlier
// one.
//
// Time: the seconds since the last key-down are measured with the clock given
// (steady_clock by default); tests give a clock they step. Nothing here sleeps,
// except CFRunLoopRunInMode for the time its caller asks.
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model, and no callback (tap, hot key, receiver) is called while it is held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pelu/platform/cg_events.h"

namespace pelu::platform::sim {

// One event as the receiver (or the record of delivered events) sees it.
struct SimKeyEvent {
  CGEventType type = kCGEventNull;  // kCGEventKeyDown, kCGEventKeyUp or kCGEventFlagsChanged
  CGKeyCode key = 0;
  CGEventFlags flags = 0;
  bool autorepeat = false;
  bool posted = false;  // came from CGEventPost, not from the keyboard
};

// What a test reads of one event tap.
struct SimTapInfo {
  std::uint64_t id = 0;
  CGEventTapLocation location = kCGSessionEventTap;
  CGEventTapPlacement placement = kCGHeadInsertEventTap;
  CGEventTapOptions options = kCGEventTapOptionDefault;
  CGEventMask mask = 0;
  bool enabled = false;
  bool valid = true;                    // not invalidated
  bool in_run_loop = false;             // its source was added to a run loop
  bool disabled_by_timeout = false;     // the system switched it off for a time-out
  bool disabled_by_user_input = false;  // ... for user input; both clear when it is switched on
  std::uint64_t swallowed = 0;          // events its callback swallowed
  std::uint64_t passed = 0;             // events its callback passed on
};

// Key names of the control side: "a" … "z", "0" … "9", "space", "return",
// "enter" (keypad Enter), "escape", "tab", "delete", "fn", "control", "option",
// "shift", "command", "right_control", "right_option", "right_shift",
// "right_command", "capslock", "left", "right", "up", "down".
std::optional<CGKeyCode> key_code_for_name(std::string_view name);
// The name of a key code, or its number in decimal when it has none.
std::string key_name_for_code(CGKeyCode key);
// The modifier flag a modifier key sets; 0 for other keys (Caps Lock toggles).
CGEventFlags modifier_flag_of_key(CGKeyCode key);
// The text a key-down types with the flags: a letter (upper case with Shift), a
// digit, " " for Space, "\n" for Return and Enter; empty for anything else or when
// Control, Option or Command is held.
std::string typed_text(CGKeyCode key, CGEventFlags flags);

class SimKeyboard final : public CoreGraphicsEvents, public AccessibilityTrust {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Receiver = std::function<void(const SimKeyEvent&)>;
  using HotKeyHandler = std::function<void(bool pressed)>;

  SimKeyboard();
  ~SimKeyboard() override;
  SimKeyboard(const SimKeyboard&) = delete;
  SimKeyboard& operator=(const SimKeyboard&) = delete;

  // --- CoreGraphicsEvents ---
  CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID state) override;
  bool CGEventSourceKeyState(CGEventSourceStateID state, CGKeyCode key) override;
  double CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID state,
                                                CGEventType type) override;
  CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) override;
  CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key,
                                        bool key_down) override;
  CGEventType CGEventGetType(CGEventRef event) override;
  CGEventFlags CGEventGetFlags(CGEventRef event) override;
  void CGEventSetFlags(CGEventRef event, CGEventFlags flags) override;
  std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) override;
  void CGEventPost(CGEventTapLocation location, CGEventRef event) override;
  bool CGPreflightPostEventAccess() override;
  CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                                 CGEventTapOptions options, CGEventMask mask,
                                 CGEventTapCallBack callback, void* user_info) override;
  void CGEventTapEnable(CFMachPortRef tap, bool enable) override;
  bool CGEventTapIsEnabled(CFMachPortRef tap) override;
  void CFMachPortInvalidate(CFMachPortRef port) override;
  CFRunLoopSourceRef CFMachPortCreateRunLoopSource(void* allocator, CFMachPortRef port,
                                                   CFIndex order) override;
  CFRunLoopRef CFRunLoopGetCurrent() override;
  void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                          CFRunLoopMode mode) override;
  void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                             CFRunLoopMode mode) override;
  CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                        bool return_after_source_handled) override;
  void CFRelease(CGEventSourceRef source) override;
  void CFRelease(CGEventRef event) override;
  void CFRelease(CFMachPortRef port) override;
  void CFRelease(CFRunLoopSourceRef source) override;

  // --- AccessibilityTrust ---
  bool AXIsProcessTrusted() override;

  // --- control side: the keyboard ---
  void set_clock(Clock clock);
  // The key goes down (or up): the HID state changes at once and the key's event
  // (key-down, key-up, or flags-changed for a modifier) enters the event stream.
  // Pressing a key that is down, or releasing one that is up, does nothing.
  void press(CGKeyCode key);
  void release(CGKeyCode key);
  // `count` auto-repeat key-downs of a key that is held (none for a key that is
  // up or a modifier), each one a key-down of the HID state.
  void repeat(CGKeyCode key, int count);
  std::vector<CGKeyCode> keys_down() const;

  // --- control side: privacy ---
  void set_accessibility_trusted(bool trusted);
  void set_post_event_access(bool allowed);

  // --- control side: taps ---
  std::vector<SimTapInfo> taps() const;
  // Taps made and not yet freed (a leak shows here).
  std::size_t live_taps() const;
  // The system switches every enabled tap off, as after a callback that took too
  // long (kCGEventTapDisabledByTimeout) or on user input; the tap's callback
  // learns it at its run loop's next turn. Events waiting in such a tap go on.
  void disable_taps(CGEventType reason);
  // Makes the next call of this name fail as the system refuses it (null):
  // "CGEventTapCreate" or "CFMachPortCreateRunLoopSource".
  void fail_next(std::string_view call);
  // Events waiting for a tap's callback.
  std::size_t waiting_events() const;

  // --- control side: what comes out of the stream ---
  // The focused element: every event that passed the taps is handed to it. None
  // by default. The receiver must not call set_receiver.
  void set_receiver(Receiver receiver);
  // The last delivered events (at most 256), oldest first.
  std::vector<SimKeyEvent> delivered() const;
  void clear_delivered();
  // Events posted with CGEventPost (at most 256), oldest first, and the posts the
  // system dropped for lack of the right to post.
  std::vector<SimKeyEvent> posted() const;
  std::size_t dropped_posts() const;
  // The next `count` keyboard events cannot be made (CGEventCreateKeyboardEvent
  // answers null).
  void fail_next_events(int count);
  // Event sources made and not yet released.
  std::size_t live_sources() const;

  // --- control side: the system's hot keys ---
  // `modifiers` are the Control, Option, Shift and Command flags that must be held
  // exactly. Returns the hot key's id, 0 when the combination is taken.
  std::uint64_t register_hotkey(CGEventFlags modifiers, CGKeyCode key, HotKeyHandler handler);
  bool unregister_hotkey(std::uint64_t id);
  struct HotKeyInfo {
    std::uint64_t id;
    CGEventFlags modifiers;
    CGKeyCode key;
  };
  std::vector<HotKeyInfo> hotkeys() const;

 private:
  struct Pending {
    SimKeyEvent event;
    std::vector<std::uint64_t> visited;  // taps whose callback saw it
    bool busy = false;                   // a callback has it now
  };
  struct HotKey {
    CGEventFlags modifiers;
    CGKeyCode key;
    std::shared_ptr<HotKeyHandler> handler;
  };

  CGEventFlags flags_locked() const;
  // The tap the event goes to next; null when none is left.
  CFMachPort* next_tap_locked(const Pending& pending) const;
  void enqueue_locked(const SimKeyEvent& event);
  // Hands the events that no tap holds up to the receiver, in order.
  void deliver_ready(std::unique_lock<std::mutex>& lock);
  void free_port_locked(CFMachPort* port);
  void key_event(CGKeyCode key, bool down, bool autorepeat);

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  Clock clock_;
  std::map<CGKeyCode, bool> down_;  // keys down
  bool caps_lock_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_key_down_;
  bool accessibility_ = false;
  bool post_access_ = false;
  bool fail_tap_create_ = false;
  bool fail_source_create_ = false;
  std::uint64_t next_id_ = 1;
  std::vector<CFMachPort*> taps_;  // event order: the first sees an event first
  std::vector<CFRunLoopSource*> sources_;
  std::map<std::thread::id, std::unique_ptr<CFRunLoop>> loops_;
  std::deque<Pending> pending_;
  bool delivering_ = false;
  Receiver receiver_;
  std::deque<SimKeyEvent> delivered_;
  std::deque<SimKeyEvent> posted_;
  std::size_t dropped_posts_ = 0;
  int failing_events_ = 0;
  std::size_t live_sources_ = 0;
  std::map<std::uint64_t, HotKey> hotkeys_;
  std::map<CGKeyCode, std::uint64_t> hotkey_held_;  // keys whose key-down went to a hot key
};

}  // namespace pelu::platform::sim
