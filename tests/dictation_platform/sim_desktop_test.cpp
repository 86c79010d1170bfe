// The simulated desktop itself: paste and copy by posted keys, delayed answers
// on the model's clock, its use from several threads, and the posted keys' way
// through the simulated Mac's event taps.

#include "pelu/platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop_fixture.h"
#include "pelu/platform/sim/sim_mac.h"

namespace pelu::test {
namespace {

// Posts keys through the simulated keyboard and reads their effect from the front application's
// field and its count of pastes. With the fixture, keys go straight to the desktop and a delayed
// paste waits for the step clock. With SimMac they first wait until the event tap's run loop is
// run, and the tap's callback decides whether they go on. The desktop is also used from several
// threads at once, where the final counts must still add up.
class SimDesktopTest : public DesktopTest {};

TEST_F(SimDesktopTest, CommandVPastesTheStringOverTheSelectionAfterTheDelay) {
  // This is a copy; the changes below reach the desktop only with put_app.
  platform::sim::SimApp app = *desktop.app(kEditor);
  app.paste_delay = std::chrono::milliseconds(50);
  app.field->value = u"ab";
  // Selects the "b" of "ab", so pasting "XY" over it must give "aXY" and not "abXY".
  app.field->selection = {1, 1};
  desktop.put_app(app);
  desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("XY")}}});
  ASSERT_TRUE(dictation::post_command_key(keyboard, dictation::kKeyV));
  EXPECT_EQ(field_value(), "ab");
  clock.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(field_value(), "aXY");
  EXPECT_EQ(desktop.app(kEditor)->pastes, 1);
}

TEST_F(SimDesktopTest, KeysWithoutCommandDoNothing) {
  desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("XY")}}});
  auto source = keyboard.CGEventSourceCreate(platform::kCGEventSourceStatePrivate);
  // Code 9 is the V key, pressed without the Command flag, so the missing modifier is what keeps
  // the paste from happening.
  auto v = keyboard.CGEventCreateKeyboardEvent(source, 9, true);
  ASSERT_TRUE(v);
  keyboard.CGEventPost(platform::kCGHIDEventTap, v);
  keyboard.CFRelease(v);
  keyboard.CFRelease(source);
  EXPECT_EQ(desktop.app(kEditor)->pastes, 0);
}

TEST_F(SimDesktopTest, UsedFromSeveralThreads) {
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) {
        // Threads 0 and 2 write the pasteboard while 1 and 3 read it, paste and ask for the
        // focused element.
        if (i % 2 == 0) {
          desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("x")}}});
        } else {
          auto s = dictation::snapshot_pasteboard(desktop.pasteboard());
          dictation::post_command_key(keyboard, dictation::kKeyV);
          auto element = desktop.accessibility().AXUIElementCreateSystemWide();
          std::optional<platform::CFValue> v;
          desktop.accessibility().AXUIElementCopyAttributeValue(element, "AXFocusedUIElement", v);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(desktop.live_elements(), 0);
  // The two odd threads post 100 times each. No clock is advanced here, so these pastes happen
  // without a delay.
  EXPECT_EQ(desktop.app(kEditor)->pastes, 200);
}

// On the simulated Mac the program's posted keys take the event stream's path:
// they wait for the event taps' run loops, a tap may swallow them, and what passed
// reaches the frontmost application.
struct SwallowV {
  platform::sim::SimKeyboard* kb = nullptr;
  bool swallow = false;
  int seen = 0;
};
platform::CGEventRef swallow_v(platform::CGEventTapProxy, platform::CGEventType type,
                               platform::CGEventRef event, void* user) {
  auto* probe = static_cast<SwallowV*>(user);
  if (type != platform::kCGEventKeyDown) return event;
  // Counted before the decision to swallow, so swallowed key presses show up in seen as well.
  ++probe->seen;
  if (probe->swallow &&
      probe->kb->CGEventGetIntegerValueField(event, platform::kCGKeyboardEventKeycode) == 9) {
    // A null result from an active tap drops the event, and the application never gets it.
    return nullptr;
  }
  return event;
}

TEST(SimMacPostedKeys, PassTheEventTapsBeforeTheApplicationPastes) {
  platform::sim::SimMac mac;
  auto& kb = mac.keyboard();
  kb.set_accessibility_trusted(true);
  platform::sim::SimApp app;
  app.pid = 42;
  app.field = platform::sim::SimTextField{};
  mac.desktop().put_app(app);
  mac.desktop().set_frontmost(42);
  mac.desktop().set_pasteboard(
      {{{std::string(platform::NSPasteboardTypeString), bytes("Befund")}}});

  // The tap keeps this address as its user pointer, so the probe has to live until the tap is
  // invalidated.
  SwallowV probe{&kb};
  platform::CFMachPortRef tap =
      kb.CGEventTapCreate(platform::kCGSessionEventTap, platform::kCGHeadInsertEventTap,
                          platform::kCGEventTapOptionDefault,
                          platform::CGEventMaskBit(platform::kCGEventKeyDown), swallow_v, &probe);
  ASSERT_NE(tap, nullptr);
  platform::CFRunLoopSourceRef source = kb.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
  kb.CFRunLoopAddSource(kb.CFRunLoopGetCurrent(), source, platform::kCFRunLoopDefaultMode);

  ASSERT_TRUE(dictation::post_command_key(kb, dictation::kKeyV));
  EXPECT_EQ(mac.desktop().app(42)->pastes, 0);  // waiting for the tap's run loop
  // With zero seconds the run loop handles what is ready and returns; this is when the callback
  // runs, on this thread.
  kb.CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0, false);
  EXPECT_EQ(probe.seen, 1);
  EXPECT_EQ(mac.desktop().app(42)->pastes, 1);
  EXPECT_EQ(platform::utf8_from_utf16(mac.desktop().app(42)->field->value), "Befund");

  probe.swallow = true;
  ASSERT_TRUE(dictation::post_command_key(kb, dictation::kKeyV));
  kb.CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0, false);
  EXPECT_EQ(probe.seen, 2);
  // The tap saw the second V but withheld it, so the count of pastes stays at one.
  EXPECT_EQ(mac.desktop().app(42)->pastes, 1);

  // Invalidating first stops the callbacks; then the source and the tap, both owned here through
  // their Create calls, are released.
  kb.CFMachPortInvalidate(tap);
  kb.CFRelease(source);
  kb.CFRelease(tap);
  EXPECT_EQ(kb.live_sources(), 0u);
}

}  // namespace
}  // namespace pelu::test
