// The simulated desktop itself: paste and copy by posted keys, delayed answers
// on the model's clock, and its use from several threads.

#include "pelu/platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop_fixture.h"

namespace pelu::test {
namespace {

class SimDesktopTest : public DesktopTest {};

TEST_F(SimDesktopTest, CommandVPastesTheStringOverTheSelectionAfterTheDelay) {
  platform::sim::SimApp app = *desktop.app(kEditor);
  app.paste_delay = std::chrono::milliseconds(50);
  app.field->value = u"ab";
  app.field->selection = {1, 1};
  desktop.put_app(app);
  desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("XY")}}});
  ASSERT_TRUE(dictation::post_command_key(desktop.keyboard_events(), dictation::kKeyV));
  EXPECT_EQ(field_value(), "ab");
  clock.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(field_value(), "aXY");
  EXPECT_EQ(desktop.app(kEditor)->pastes, 1);
}

TEST_F(SimDesktopTest, KeysWithoutCommandDoNothing) {
  desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("XY")}}});
  auto source = desktop.keyboard_events().CGEventSourceCreate(platform::kCGEventSourceStatePrivate);
  auto v = desktop.keyboard_events().CGEventCreateKeyboardEvent(source, 9, true);
  ASSERT_TRUE(v);
  desktop.keyboard_events().CGEventPost(platform::kCGHIDEventTap, *v);
  EXPECT_EQ(desktop.app(kEditor)->pastes, 0);
}

TEST_F(SimDesktopTest, UsedFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) {
        if (i % 2 == 0) {
          desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("x")}}});
        } else {
          auto s = dictation::snapshot_pasteboard(desktop.pasteboard());
          dictation::post_command_key(desktop.keyboard_events(), dictation::kKeyV);
          auto element = desktop.accessibility().AXUIElementCreateSystemWide();
          std::optional<platform::CFValue> v;
          desktop.accessibility().AXUIElementCopyAttributeValue(element, "AXFocusedUIElement", v);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(desktop.live_elements(), 0);
  EXPECT_EQ(desktop.app(kEditor)->pastes, 200);
}

}  // namespace
}  // namespace pelu::test
