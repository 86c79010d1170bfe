#pragma once
// The key guard: a session event tap that keeps the Space and Return presses that
// belong to a chord from reaching the frontmost application.
//
// The tap exists only while the program has accessibility access or the right to
// post events. It is made once, at the first held cycle with permission, and kept;
// it is switched on for the length of a hold and switched off after it, at once
// or, while a swallowed key still owes its key-up, up to 2 seconds later.
//
// Thread: owned by the key watcher thread, which calls update() once per cycle;
// the tap's source sits in that thread's run loop, so key_guard_callback runs on
// it too (inside the watcher's run-loop turn) and the marks need no lock.

#include <chrono>
#include <memory>
#include <optional>

#include "pelu/dictation/keys/chords.h"
#include "pelu/platform/cg_events.h"

namespace pelu::dictation {

// Shared by the key guard and key_guard_callback on the key watcher thread. A mark
// says that the tap swallowed a key-down of that key and still owes its key-up.
struct TapState {
  ChordTable chords = kChordTable;
  platform::CoreGraphicsEvents* cg = nullptr;
  platform::CFMachPortRef port = nullptr;
  bool space_mark = false;
  bool return_mark = false;
};

// The event tap's callback; `user_info` is the TapState. Returns the event to pass
// it on, null to swallow it.
platform::CGEventRef key_guard_callback(platform::CGEventTapProxy proxy, platform::CGEventType type,
                                        platform::CGEventRef event, void* user_info);

class KeyGuard {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // How long after the last held cycle the tap stays on for an owed key-up.
  static constexpr std::chrono::seconds kOwedKeyUpGrace{2};

  KeyGuard(platform::CoreGraphicsEvents& cg, platform::AccessibilityTrust& ax,
           ChordTable chords = kChordTable);
  // Releases the tap.
  ~KeyGuard();
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

  // Once per watcher cycle, with whether a chord is held.
  void update(bool held, Instant now);
  // Switches the tap off, invalidates its port, releases the source and the port
  // and frees the tap state; nothing when there is no tap.
  void release();

  bool tap_on() const { return tap_on_; }
  bool tap_refused() const { return tap_refused_; }
  bool has_tap() const { return state_ != nullptr; }
  // The tap's marks; null when there is no tap.
  const TapState* tap_state() const { return state_.get(); }

 private:
  // The permission check, the tap made when there is none, and switched on.
  void switch_on();
  void switch_off();

  platform::CoreGraphicsEvents& cg_;
  platform::AccessibilityTrust& ax_;
  const ChordTable chords_;
  std::optional<Instant> last_held_;
  std::unique_ptr<TapState> state_;  // with source_: the tap, or none
  platform::CFRunLoopSourceRef source_ = nullptr;
  bool tap_on_ = false;
  bool tap_refused_ = false;
};

}  // namespace pelu::dictation
