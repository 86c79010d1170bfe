#pragma once
// The key watcher: polls the keyboard state of the whole system (the HID system
// state of CoreGraphics) and turns chords into key events for the dictation
// supervisor. It decides nothing about dictation: what an event means is the
// state machine's business.
//
// One cycle (cycle()) reads the state once, sends what changed and keeps the key
// guard in line; the thread body (run()) repeats it, waiting about 5 ms between
// cycles while dictation is armed (in the run loop when the guard's tap is on,
// so that the tap's callback runs) and 250 ms while it is not. Tests call cycle()
// with the time they choose and run the run loop themselves.
//
// Thread: the key watcher thread ("pelu-dictation-keys") owns the watcher, its
// state and its KeyGuard. The link's functions are called on it.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "pelu/dictation/keys/chords.h"
#include "pelu/dictation/keys/key_guard.h"
#include "pelu/platform/cg_events.h"

namespace pelu::dictation {

// How the watcher meets the rest of dictation.
struct KeyWatcherLink {
  using Instant = std::chrono::steady_clock::time_point;
  // Sends a KeyEvent with the kind and the instant on the supervisor's channel;
  // false when the channel is closed.
  std::function<bool(KeyKind, Instant)> send;
  // The shared record's flags, read without a lock.
  std::function<bool()> armed;
  std::function<bool()> shutting_down;
};

class KeyWatcher {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Clock = std::function<Instant()>;
  // A key counts as typed when the last key-down is younger than this.
  static constexpr double kTypedSeconds = 0.03;
  static constexpr std::chrono::milliseconds kArmedPoll{5};
  static constexpr std::chrono::milliseconds kDisarmedPoll{250};

  enum class Next {
    Poll,   // armed: wait about 5 ms (the run loop's turn when the tap is on)
    Sleep,  // not armed: sleep 250 ms
    End,    // shutting down or the channel is closed; the tap was released
  };

  KeyWatcher(platform::CoreGraphicsEvents& cg, platform::AccessibilityTrust& ax,
             KeyWatcherLink link, ChordTable chords = kChordTable);

  // One cycle at `now`: the instant of its key events and of the guard's update.
  Next cycle(Instant now);
  // The wait after a cycle (real time).
  void wait(Next next);
  // The thread body: cycles until End. `clock` is the uptime clock.
  void run(const Clock& clock);

  bool held() const { return held_; }
  bool tainted() const { return tainted_; }
  const KeyGuard& guard() const { return guard_; }

 private:
  bool key_down(platform::CGKeyCode key);
  // Sends one event; false when the channel is closed.
  bool send(KeyKind kind, Instant now);
  Next end();

  platform::CoreGraphicsEvents& cg_;
  KeyWatcherLink link_;
  const ChordTable chords_;
  KeyGuard guard_;
  bool held_ = false;
  Chord chord_{};
  bool tainted_ = false;
  bool escape_sent_ = false;
  bool terminal_sent_ = false;
  bool extra_sent_ = false;
  bool space_was_down_ = false;
  bool return_was_down_ = false;
};

// Starts the thread "pelu-dictation-keys" running a KeyWatcher on the steady
// clock; the error text when the thread cannot be made. The platform services
// must outlive the thread; it ends when the link says shutting down or the
// channel is closed.
std::expected<std::thread, std::string> start_key_watcher(platform::CoreGraphicsEvents& cg,
                                                          platform::AccessibilityTrust& ax,
                                                          KeyWatcherLink link);

}  // namespace pelu::dictation
