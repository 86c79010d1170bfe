/*
 * Turns polled keyboard state into KeyKind messages about a held modifier chord. Each armed cycle
 * reads the modifiers and the time since the last key-down, advances the hold's state, then tells
 * the guard whether a chord is held. wait follows and may run the run loop, where the guard's
 * callback sets the marks that the next cycle reads; all of this shares one thread, so the marks
 * need no lock. A failed send or a shutdown releases the guard and ends the loop.
 */
#include "pelu/dictation/keys/key_watcher.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace pelu::dictation {

using namespace pelu::platform;

KeyWatcher::KeyWatcher(CoreGraphicsEvents& cg, AccessibilityTrust& ax, KeyWatcherLink link,
                       ChordTable chords)
    : cg_(cg), link_(std::move(link)), chords_(chords), guard_(cg, ax, chords) {}

bool KeyWatcher::key_down(CGKeyCode key) {
  return cg_.CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, key);
}

bool KeyWatcher::send(KeyKind kind, Instant now) { return link_.send(kind, now); }

KeyWatcher::Next KeyWatcher::end() {
  guard_.release();
  return Next::End;
}

KeyWatcher::Next KeyWatcher::cycle(Instant now) {
  if (link_.shutting_down()) return end();
  if (!link_.armed()) {
    // A hold that disarming cut off ends without ChordUp; it taints until every
    // modifier was released.
    guard_.update(false, now);
    tainted_ = tainted_ || held_;
    held_ = false;
    return Next::Sleep;
  }
  const double secs = cg_.CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState,
                                                                 kCGEventKeyDown);
  const bool typed = secs < kTypedSeconds;
  bool escape = false, space = false, ret = false;
  if (held_) {
    escape = key_down(kVK_Escape);
    space = key_down(kVK_Space);
    ret = key_down(kVK_Return) || key_down(kVK_ANSI_KeypadEnter);
  }
  const std::uint8_t m =
      modifier_bits(cg_.CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState));

  if (!held_) {
    bool outside_every_chord = true;
    for (const auto& chord : chords_) {
      if ((m & ~chord.full()) == 0) outside_every_chord = false;
    }
    if (m == 0) {
      tainted_ = false;
    } else if (typed || outside_every_chord) {
      // Taint lasts until a cycle sees no modifier at all, so a shortcut in progress cannot turn
      // into a chord as its keys are let go.
      tainted_ = true;
    } else if (!tainted_) {
      for (const auto& chord : chords_) {
        // With base 01 and full 11, m = 01 or 11 starts a hold, while 10 neither starts nor
        // taints. The first matching chord in the table wins.
        if ((m & chord.base) == chord.base && (m & ~chord.full()) == 0) {
          held_ = true;
          chord_ = chord;
          tainted_ = escape_sent_ = terminal_sent_ = extra_sent_ = space_was_down_ =
              return_was_down_ = false;
          if (!send(KeyKind::ChordDown, now)) return end();
          break;
        }
      }
    }
  } else {
    // Keys the guard swallowed count as down until their key-up came.
    if (const TapState* tap = guard_.tap_state()) {
      space = space || tap->space_mark;
      ret = ret || tap->return_mark;
    }
    const std::uint8_t base = chord_.base;
    if ((m & base) != base) {
      held_ = false;
      // Modifiers left over from this hold must not start the next one.
      if (m != 0) tainted_ = true;
      if (!send(KeyKind::ChordUp, now)) return end();
    } else if (escape) {
      terminal_sent_ = true;
      if (!escape_sent_) {
        escape_sent_ = true;
        if (!send(KeyKind::EscapeKey, now)) return end();
      }
    } else if (space && m == base && !(ret && space_was_down_)) {
      terminal_sent_ = true;
      const bool first = !space_was_down_;
      space_was_down_ = true;
      return_was_down_ = ret;
      if (first && !send(KeyKind::SpaceKey, now)) return end();
    } else if (ret && m == base) {
      // Return alone, or Return pressed while an already reported Space is held.
      terminal_sent_ = true;
      const bool first = !return_was_down_;
      space_was_down_ = space;
      return_was_down_ = ret;
      if (first && !send(KeyKind::ReturnKey, now)) return end();
    } else {
      // Tracked even while extra modifiers are down, so a key still held when they are released is
      // not reported as a new press.
      space_was_down_ = space;
      return_was_down_ = ret;
      // After Escape, Space, Return or an interruption, the hold sends neither Interrupted nor
      // ChordExtra, so the key-down of a reported key does not also count as typing.
      if (!terminal_sent_) {
        if (typed || (m & ~chord_.full()) != 0) {
          terminal_sent_ = true;
          if (!send(KeyKind::Interrupted, now)) return end();
        } else if (m == chord_.full() && !extra_sent_) {
          extra_sent_ = true;
          if (!send(KeyKind::ChordExtra, now)) return end();
        }
      }
    }
  }
  // Comes after the state change, so the tap follows held_ within the same cycle.
  guard_.update(held_, now);
  return Next::Poll;
}

void KeyWatcher::wait(Next next) {
  if (next == Next::Sleep) {
    std::this_thread::sleep_for(kDisarmedPoll);
    return;
  }
  if (next != Next::Poll) return;
  // The tap's callback runs here, on this thread; the turn does not end early
  // after a handled event.
  if (guard_.tap_on() &&
      cg_.CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, false) != kCFRunLoopRunFinished) {
    return;
  }
  std::this_thread::sleep_for(kArmedPoll);
}

void KeyWatcher::run(const Clock& clock) {
  for (;;) {
    Next next = cycle(clock());
    if (next == Next::End) return;
    wait(next);
  }
}

std::expected<std::thread, std::string> start_key_watcher(CoreGraphicsEvents& cg,
                                                          AccessibilityTrust& ax,
                                                          KeyWatcherLink link) {
  try {
    // cg and ax are captured by reference and must outlive the thread; the link moves into it.
    return std::thread([&cg, &ax, link = std::move(link)]() mutable {
      pthread_setname_np(pthread_self(), "pelu-dictation-keys");
      KeyWatcher watcher(cg, ax, std::move(link));
      watcher.run([] { return std::chrono::steady_clock::now(); });
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace pelu::dictation
