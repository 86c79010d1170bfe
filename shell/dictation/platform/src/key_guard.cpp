/*
 * Swallows Space and Return while exactly a chord's base modifiers are down, by means of a session
 * event tap. update drives it: a held chord switches the tap on, the end of the hold switches it
 * off, and release tears it down. The callback and update share the marks in TapState; a set mark
 * means that a key-down was swallowed and its key-up is still owed. Callbacks run on the run loop
 * of the thread that first switched the tap on.
 */
#include "pelu/dictation/keys/key_guard.h"

#include "pelu/log/log.h"

namespace pelu::dictation {

using namespace pelu::platform;

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::dictation";
// Key-down and key-up.
constexpr CGEventMask kKeyMask = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp);
// Key-down is event type 10 and key-up 11, so 0x400 | 0x800 gives 0xC00.
static_assert(kKeyMask == 0xC00);

}  // namespace

CGEventRef key_guard_callback(CGEventTapProxy, CGEventType type, CGEventRef event,
                              void* user_info) {
  auto* state = static_cast<TapState*>(user_info);
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    log::info(kTarget, "dictation: key guard was switched off by the system, on again");
    state->cg->CGEventTapEnable(state->port, true);
    return event;
  }
  bool* mark = nullptr;
  const auto key = state->cg->CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode);
  if (key == kVK_Space) {
    mark = &state->space_mark;
  } else if (key == kVK_Return || key == kVK_ANSI_KeypadEnter) {
    mark = &state->return_mark;
  } else {
    return event;
  }
  if (type == kCGEventKeyDown) {
    const std::uint8_t bits = modifier_bits(state->cg->CGEventGetFlags(event));
    for (const auto& chord : state->chords) {
      // Equality, not a subset test: with one modifier more than the base the key passes, unless
      // its mark is already set.
      if (bits == chord.base) {
        *mark = true;
        return nullptr;
      }
    }
    // A repeat of a swallowed key goes the same way.
    return *mark ? nullptr : event;
  }
  // Modifiers are not checked here: they may have been released before the key, and its key-up
  // must still vanish with its key-down.
  if (type == kCGEventKeyUp && *mark) {
    *mark = false;
    return nullptr;
  }
  return event;
}

KeyGuard::KeyGuard(CoreGraphicsEvents& cg, AccessibilityTrust& ax, ChordTable chords)
    : cg_(cg), ax_(ax), chords_(chords) {}

KeyGuard::~KeyGuard() { release(); }

void KeyGuard::switch_on() {
  // Neither permission: no guard, and nothing logged.
  if (!ax_.AXIsProcessTrusted() && !cg_.CGPreflightPostEventAccess()) {
    release();
    // Keeps update from asking again on each poll of the same hold; the first update without a
    // hold clears it.
    tap_refused_ = true;
    return;
  }
  if (!state_) {
    auto state = std::make_unique<TapState>();
    state->chords = chords_;
    state->cg = &cg_;
    CFMachPortRef port =
        cg_.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                             kKeyMask, key_guard_callback, state.get());
    CFRunLoopSourceRef source = nullptr;
    if (port) {
      // Kept off until its source is on the run loop; the enable at the end of this method turns
      // it on.
      cg_.CGEventTapEnable(port, false);
      source = cg_.CFMachPortCreateRunLoopSource(nullptr, port, 0);
      if (!source) {
        cg_.CFMachPortInvalidate(port);
        cg_.CFRelease(port);
      }
    }
    if (!source) {
      log::warn(kTarget, "dictation: key guard refused by the system");
      tap_refused_ = true;
      return;
    }
    state->port = port;
    cg_.CFRunLoopAddSource(cg_.CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    state_ = std::move(state);
    source_ = source;
  }
  cg_.CGEventTapEnable(state_->port, true);
  tap_on_ = true;
}

void KeyGuard::switch_off() {
  cg_.CGEventTapEnable(state_->port, false);
  state_->space_mark = false;
  state_->return_mark = false;
  tap_on_ = false;
}

void KeyGuard::update(bool held, Instant now) {
  if (held) {
    last_held_ = now;
    if (tap_on_ || tap_refused_) return;
    switch_on();
    return;
  }
  tap_refused_ = false;
  if (!state_) {
    tap_on_ = false;
    return;
  }
  // last_held_ stands still once the hold ends, so the grace counts from the last held update.
  // After it, switch_off drops the marks and a later key-up passes.
  if ((state_->space_mark || state_->return_mark) && last_held_) {
    if (now - *last_held_ < kOwedKeyUpGrace) {
      // The owed key-up must still be swallowed.
      if (!tap_on_) switch_on();
    } else if (tap_on_) {
      switch_off();
    }
    return;
  }
  if (tap_on_) switch_off();
}

void KeyGuard::release() {
  if (!state_) return;
  cg_.CGEventTapEnable(state_->port, false);
  cg_.CFMachPortInvalidate(state_->port);
  cg_.CFRelease(source_);
  cg_.CFRelease(state_->port);
  source_ = nullptr;
  // Freed last, because the tap's callback was given a raw pointer to this state.
  state_.reset();
  tap_on_ = false;
}

}  // namespace pelu::dictation
