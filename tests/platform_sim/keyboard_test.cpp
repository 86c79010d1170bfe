// The simulated keyboard: HID state, event taps on their run loops, hot keys,
// posted events and the "keys." ops.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelu/platform/sim/sim_mac.h"
#include "pelu/test/manual_clock.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

using test::handle;

// The tests feed key presses into a SimKeyboard and check where they end up: in the HID state, in
// a tap's callback, with a hot key's handler, or in the delivered list and the receiver. An event
// that meets an enabled tap attached to a run loop waits until the thread of that loop runs it;
// with no such tap it is delivered at once. A tap therefore has to be created, given a source and
// added to the current run loop before it sees anything, and the same thread must then run the
// loop. The last two tests reach the keyboard through a SimMac, with control requests and with a
// text field that receives the typing.
constexpr CGKeyCode kFn = 63, kA = 0, kControl = 59;

// A tap callback that swallows Space key-downs and counts what it saw.
struct TapProbe {
  // The callback calls through this pointer without a check, so it must be set before a tap uses
  // the probe.
  SimKeyboard* kb = nullptr;
  // Holds the types in the order of the calls, the notice of a disabled tap among them. It has no
  // lock: only the thread that runs the tap's loop may touch it while the loop runs.
  std::vector<CGEventType> seen;
  bool swallow_space = true;
};
// Returning null drops the event, returning the event passes it on unchanged. The type is stored
// first, so swallowed events are counted too, and the key code is read only once the type is known
// to be a key-down.
CGEventRef probe_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* user) {
  auto* probe = static_cast<TapProbe*>(user);
  probe->seen.push_back(type);
  if (type == kCGEventTapDisabledByTimeout) probe->kb->CGEventTapEnable(nullptr, true);
  if (probe->swallow_space && type == kCGEventKeyDown &&
      probe->kb->CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) == kVK_Space) {
    return nullptr;
  }
  return event;
}

TEST(SimKeyboard, HidStateFollowsTheKeysAndTheClock) {
  pelu::test::ManualClock clock;
  SimKeyboard kb;
  kb.set_clock(clock.function());
  // Before the first key-down the answer is a long time, not 0, so that a caller does not take a
  // fresh keyboard for one just typed on.
  EXPECT_GT(
      kb.CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState, kCGEventKeyDown),
      1000);
  kb.press(kFn);
  kb.press(kControl);
  EXPECT_EQ(kb.CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState),
            kCGEventFlagMaskSecondaryFn | kCGEventFlagMaskControl);
  // Modifiers are no key-downs.
  EXPECT_GT(
      kb.CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState, kCGEventKeyDown),
      1000);
  kb.press(kA);
  clock.advance(std::chrono::milliseconds(20));
  EXPECT_NEAR(
      kb.CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState, kCGEventKeyDown),
      0.02, 1e-9);
  EXPECT_TRUE(kb.CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, kA));
  // An auto-repeat is a key-down of its own.
  clock.advance(std::chrono::milliseconds(500));
  // Without the repeat the answer would be 0.52 seconds by now; the repeat sets it back to 0.
  kb.repeat(kA, 2);
  EXPECT_EQ(
      kb.CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState, kCGEventKeyDown),
      0);
  kb.release(kA);
  kb.release(kFn);
  EXPECT_EQ(kb.CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), kCGEventFlagMaskControl);
  auto delivered = kb.delivered();
  // In order: fn and control as flag changes (0, 1), A down (2), two repeats (3, 4), A up (5), fn
  // up as a flag change (6).
  ASSERT_EQ(delivered.size(), 7u);
  EXPECT_EQ(delivered[0].type, kCGEventFlagsChanged);
  EXPECT_EQ(delivered[2].type, kCGEventKeyDown);
  EXPECT_TRUE(delivered[3].autorepeat);
  EXPECT_EQ(delivered[5].type, kCGEventKeyUp);
}

TEST(SimKeyboard, ATapNeedsAPermissionAndARunLoop) {
  SimKeyboard kb;
  TapProbe probe{&kb};
  EXPECT_EQ(kb.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                0xC00, probe_callback, &probe),
            nullptr);
  // The right to post events is enough for this tap; the tests below use accessibility trust
  // instead, which is enough as well.
  kb.set_post_event_access(true);
  CFMachPortRef tap = kb.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                          kCGEventTapOptionDefault, 0xC00, probe_callback, &probe);
  ASSERT_NE(tap, nullptr);
  // Not in a run loop: the events go by.
  kb.press(kVK_Space);
  kb.release(kVK_Space);
  EXPECT_EQ(kb.delivered().size(), 2u);
  EXPECT_TRUE(probe.seen.empty());
  kb.clear_delivered();

  CFRunLoopSourceRef source = kb.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
  kb.CFRunLoopAddSource(kb.CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  kb.press(kVK_Space);
  kb.press(kA);
  // Both wait for this thread's run loop, in order.
  EXPECT_EQ(kb.waiting_events(), 2u);
  EXPECT_TRUE(kb.delivered().empty());
  // A run of zero seconds still handles both waiting events. It ends as timed out, not finished,
  // because the mode still has a source.
  EXPECT_EQ(kb.CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  // The swallowed Space never enters the delivered list; it shows only in the tap's own count.
  ASSERT_EQ(kb.delivered().size(), 1u);
  EXPECT_EQ(kb.delivered()[0].key, kA);
  EXPECT_EQ(kb.taps()[0].swallowed, 1u);
  EXPECT_EQ(kb.taps()[0].passed, 1u);

  // Switched off, the tap is passed by; invalidated and released, it is gone.
  kb.CGEventTapEnable(tap, false);
  // This release is delivered without a turn of the run loop, which takes the list from 1 to 2.
  kb.release(kVK_Space);
  EXPECT_EQ(kb.delivered().size(), 2u);
  kb.CGEventTapEnable(tap, true);
  kb.CFMachPortInvalidate(tap);
  kb.CFRelease(source);
  kb.CFRelease(tap);
  EXPECT_EQ(kb.live_taps(), 0u);
  // With its only source gone the mode has nothing left to run, hence finished where the earlier
  // run timed out.
  EXPECT_EQ(kb.CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
}

TEST(SimKeyboard, EventsWaitForTheTapsThreadAndKeepTheirOrder) {
  SimKeyboard kb;
  kb.set_accessibility_trusted(true);
  TapProbe probe{&kb};
  probe.swallow_space = false;
  std::vector<CGKeyCode> received;
  std::mutex received_mutex;
  // The receiver is set before either thread starts. It shares the list with the test's thread, so
  // both sides take the mutex.
  kb.set_receiver([&](const SimKeyEvent& e) {
    std::lock_guard lock(received_mutex);
    if (e.type == kCGEventKeyDown) received.push_back(e.key);
  });
  std::atomic<bool> ready{false}, stop{false};
  // The watcher does the whole life of the tap itself, since CFRunLoopGetCurrent gives the loop of
  // the calling thread and only that thread can run it.
  std::thread watcher([&] {
    CFMachPortRef tap =
        kb.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                            0xC00, probe_callback, &probe);
    CFRunLoopSourceRef source = kb.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
    kb.CFRunLoopAddSource(kb.CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // Set only after the source is in the loop; otherwise the first keys could go by before the
    // tap is in place, and the test would not show that they wait.
    ready = true;
    while (!stop) kb.CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, false);
    kb.CFMachPortInvalidate(tap);
    kb.CFRelease(source);
    kb.CFRelease(tap);
  });
  while (!ready) std::this_thread::yield();
  std::thread typist([&] {
    for (CGKeyCode k = 0; k < 40; ++k) {
      kb.press(k);
      kb.release(k);
    }
  });
  // The order matters: first all keys are typed, then the waiting ones drain through the watcher,
  // and only then is it told to stop. Stopping earlier could take the tap down with keys still
  // queued.
  typist.join();
  while (kb.waiting_events() > 0) std::this_thread::yield();
  stop = true;
  watcher.join();
  std::lock_guard lock(received_mutex);
  std::vector<CGKeyCode> expected;
  for (CGKeyCode k = 0; k < 40; ++k) {
    // A modifier key gives a flag change and no key-down, so it can't be in the received list.
    if (!modifier_flag_of_key(k)) expected.push_back(k);
  }
  EXPECT_EQ(received, expected);
}

TEST(SimKeyboard, DisabledByTimeoutTellsTheCallbackAtTheNextTurn) {
  SimKeyboard kb;
  kb.set_accessibility_trusted(true);
  TapProbe probe{&kb};
  CFMachPortRef tap = kb.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                          kCGEventTapOptionDefault, 0xC00, probe_callback, &probe);
  CFRunLoopSourceRef source = kb.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
  kb.CFRunLoopAddSource(kb.CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  kb.press(kVK_Space);
  kb.disable_taps(kCGEventTapDisabledByTimeout);
  // The waiting Space went on past the switched-off tap.
  EXPECT_EQ(kb.delivered().size(), 1u);
  EXPECT_FALSE(kb.CGEventTapIsEnabled(tap));
  EXPECT_TRUE(kb.taps()[0].disabled_by_timeout);
  kb.CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
  // The notice is the one call the callback got. The Space key-down never reached it, although it
  // was pressed while the tap was on.
  ASSERT_EQ(probe.seen.size(), 1u);
  EXPECT_EQ(probe.seen[0], kCGEventTapDisabledByTimeout);
  kb.CGEventTapEnable(tap, true);
  EXPECT_FALSE(kb.taps()[0].disabled_by_timeout);
  kb.CFMachPortInvalidate(tap);
  kb.CFRelease(source);
  kb.CFRelease(tap);
}

TEST(SimKeyboard, AHotKeyTakesItsPressAndReleaseAndNothingElse) {
  SimKeyboard kb;
  std::vector<bool> events;
  auto id = kb.register_hotkey(kCGEventFlagMaskControl | kCGEventFlagMaskCommand, kVK_ANSI_V,
                               [&](bool pressed) { events.push_back(pressed); });
  ASSERT_NE(id, 0u);
  // The same modifiers and key can't be registered twice; 0 is the id of a refused registration.
  EXPECT_EQ(kb.register_hotkey(kCGEventFlagMaskControl | kCGEventFlagMaskCommand, kVK_ANSI_V,
                               [](bool) {}),
            0u);
  kb.press(kVK_ANSI_V);  // without the modifiers: an ordinary key
  kb.release(kVK_ANSI_V);
  kb.press(kControl);
  kb.press(kVK_Command);
  kb.press(kVK_ANSI_V);
  kb.repeat(kVK_ANSI_V, 3);
  kb.release(kVK_ANSI_V);
  // One press and one release: the three repeats neither call the handler again nor, as the loop
  // below shows, go on to the application.
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  for (const auto& e : kb.delivered())
    EXPECT_FALSE(e.key == kVK_ANSI_V && e.flags & kCGEventFlagMaskCommand);
  EXPECT_TRUE(kb.unregister_hotkey(id));
  // Control and command are still held, so this is the full chord again. With the hot key gone it
  // is delivered as an ordinary key.
  kb.press(kVK_ANSI_V);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(kb.delivered().back().key, kVK_ANSI_V);
}

TEST(SimKeyboard, PostedEventsNeedTheRightAndSkipTheHidState) {
  SimKeyboard kb;
  CGEventRef down = kb.CGEventCreateKeyboardEvent(nullptr, kVK_ANSI_V, true);
  kb.CGEventSetFlags(down, kCGEventFlagMaskCommand);
  kb.CGEventPost(kCGHIDEventTap, down);
  EXPECT_EQ(kb.dropped_posts(), 1u);
  kb.set_post_event_access(true);
  // The dropped post did not use up the event, so the same one can be posted again; it is released
  // only after that.
  kb.CGEventPost(kCGHIDEventTap, down);
  kb.CFRelease(down);
  ASSERT_EQ(kb.delivered().size(), 1u);
  EXPECT_TRUE(kb.delivered()[0].posted);
  // The flags are those set on the event, although no command key is down on the keyboard.
  EXPECT_EQ(kb.delivered()[0].flags, kCGEventFlagMaskCommand);
  EXPECT_FALSE(kb.CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, kVK_ANSI_V));
}

TEST(KeysOps, PressReleaseTapRepeatAndTheTapState) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  EXPECT_EQ(handle(ops, R"({"op":"keys.down","key":"fn"})")["ok"], true);
  EXPECT_EQ(handle(ops, R"({"op":"keys.tap","key":"space"})")["ok"], true);
  // Only a key that is held can repeat, and the tap before has already let Space go.
  EXPECT_EQ(handle(ops, R"({"op":"keys.repeat","key":"space"})")["ok"], false);
  // The number 49 and the name "space" mean the same key: the repeat by name below finds it held.
  EXPECT_EQ(handle(ops, R"({"op":"keys.down","key":49})")["ok"], true);
  EXPECT_EQ(handle(ops, R"({"op":"keys.repeat","key":"space","count":2})")["ok"], true);
  auto state = handle(ops, R"({"op":"keys.state"})");
  // Not the order of pressing: fn (63) went down first, yet Space (49) is listed before it.
  EXPECT_EQ(state["down"].dump(), R"(["space","fn"])");
  EXPECT_EQ(state["flags"], kCGEventFlagMaskSecondaryFn);
  // fn down, Space down and up from the tap, Space down again and two repeats make six; the
  // refused repeat added nothing.
  EXPECT_EQ(handle(ops, R"({"op":"keys.delivered"})")["events"].size(), 6u);
  EXPECT_EQ(handle(ops, R"({"op":"keys.down","key":"hyper"})")["error"],
            "key: unknown key name hyper");
  EXPECT_EQ(handle(ops, R"({"op":"keys.down","key":500})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"keys.down"})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"keys.access","post_events":true})").dump(),
            R"({"ok":true,"accessibility":false,"post_events":true})");
  EXPECT_EQ(handle(ops, R"({"op":"keys.taps"})")["taps"].size(), 0u);
  // An unknown reason is refused, but leaving the reason out is accepted, even with no taps to
  // disable.
  EXPECT_EQ(handle(ops, R"({"op":"keys.taps.disable","reason":"later"})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"keys.taps.disable"})")["ok"], true);
}

TEST(SimMacKeyboard, TypedKeysThatPassTheTapsReachTheFrontmostField) {
  SimMac mac;
  SimApp app;
  app.pid = 42;
  app.name = "TextEdit";
  app.field = SimTextField{};
  app.field->value = u"ab";
  // The selection covers "b". Typing A replaces it and gives "aA" with the caret at 2; the space
  // then gives "aA " with the caret at 3 and nothing selected.
  app.field->selection = CFRange{1, 1};
  mac.desktop().put_app(app);
  mac.desktop().set_frontmost(42);
  auto& kb = mac.keyboard();
  kb.press(56);  // shift
  kb.press(kA);
  kb.release(kA);
  kb.release(56);
  kb.press(kVK_Space);
  kb.release(kVK_Space);
  kb.press(kControl);  // a control chord types nothing
  kb.press(kA);
  kb.release(kA);
  kb.release(kControl);
  EXPECT_EQ(mac.desktop().app(42)->field->value, u"aA ");
  EXPECT_EQ(mac.desktop().app(42)->field->selection, (CFRange{3, 0}));
}

}  // namespace
}  // namespace pelu::platform::sim
