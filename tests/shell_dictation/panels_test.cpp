// The panels on screen: placed at the bottom of the monitor under the pointer,
// the indicator following its text's width (animated unless motion is reduced),
// the answer panel with its data.

#include "pelu/shell/dictation/panels.h"

#include <gtest/gtest.h>

#include "pelu/shell/dictation/dictation_windows.h"
#include "pelu/shell/tray_menus/window_events.h"
#include "window_fixture.h"

namespace pelu::shell::testing {
namespace {

// Runs the panel functions on windows opened beforehand, with a monitor layout whose numbers can
// be worked out by hand. Sizes and margins are passed in points, and the resulting positions are
// compared in physical pixels.
class PanelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open_dictation_windows_on_main(*app, {});
    // Two monitors: the primary one at the origin, a Retina one to its right.
    app->set_primary_monitor(primary);
    app->set_monitors({primary, retina});
  }
  std::shared_ptr<fw::mock::MockWindow> indicator() {
    return app->window(kDictationIndicatorLabel);
  }
  fw::Monitor primary{{0, 0}, {1920, 1080}, 1};
  // Position and size are in physical pixels, so at scale 2 this monitor covers x from 1920 to
  // 4800 and measures 1440 by 900 points.
  fw::Monitor retina{{1920, 0}, {2880, 1800}, 2};
};

TEST_F(PanelTest, PlacedUnderThePointersMonitor) {
  // x = 2500 lies on the second monitor, so the width 200, the height 44 and the margin 28 are all
  // doubled before placing.
  app->set_cursor_position(fw::Position{2500, 300});
  place_panel(*app, *indicator(), 200, 44, 28);
  // left = 1920 + (2880 - 400) / 2; top = 1800 - 88 - 56.
  EXPECT_EQ(indicator()->physical_position(), (fw::Position{3160, 1656}));
}

TEST_F(PanelTest, WithoutThePointerThePrimaryMonitor) {
  app->set_cursor_position(std::nullopt);
  place_panel(*app, *indicator(), 440, 260, 84);
  // At scale 1 the left edge is (1920 - 440) / 2 = 740 and the top edge is 1080 - 260 - 84 = 736.
  EXPECT_EQ(indicator()->physical_position(), (fw::Position{740, 736}));
  // A pointer outside every monitor counts the same.
  app->set_cursor_position(fw::Position{-5000, -5000});
  place_panel(*app, *indicator(), 440, 260, 84);
  EXPECT_EQ(indicator()->physical_position(), (fw::Position{740, 736}));
}

TEST_F(PanelTest, WithoutAMonitorNothingMoves) {
  app->set_primary_monitor(std::nullopt);
  app->set_monitors({});
  place_panel(*app, *indicator(), 440, 260, 84);
  // No position was ever set on the mock window, so the optional is still empty.
  EXPECT_FALSE(indicator()->physical_position());
}

TEST_F(PanelTest, AHiddenIndicatorIsSizedPlacedAndOrderedFront) {
  update_indicator(*app, R"({"kind":"listening","text":"abc"})", 124);
  auto ops = indicator()->operations();
  // The order matters on screen: the text, the size and the position are all in place before the
  // panel is brought to the front.
  EXPECT_EQ(ops, (std::vector<std::string>{"eval", "set_size", "set_position",
                                           "order_front_regardless"}));
  EXPECT_EQ(indicator()->frame()->size, (fw::Size{124, 44}));
  EXPECT_TRUE(*indicator()->is_visible());
  // The panel comes to the front without taking the keyboard focus.
  EXPECT_FALSE(*indicator()->is_focused());
}

TEST_F(PanelTest, AVisibleIndicatorWidensAroundItsCentre) {
  ASSERT_TRUE(indicator()->set_frame({{860, 1008}, {200, 44}}));
  indicator()->set_visible(true);
  // The old frame has its centre at 860 + 200 / 2 = 960, so the width 207 moves the left edge to
  // 960 - 103.5 = 856.5. The top edge and the height stay as they are.
  update_indicator(*app, "{}", 207);
  EXPECT_EQ(indicator()->operations().back(), "order_front_regardless");
  EXPECT_EQ(*indicator()->frame(), (fw::Frame{{856.5, 1008}, {207, 44}}));
  auto ops = indicator()->operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "animate_frame"), ops.end());
  // Less than a point of difference changes nothing.
  update_indicator(*app, "{}", 207.5);
  EXPECT_EQ(*indicator()->frame(), (fw::Frame{{856.5, 1008}, {207, 44}}));
}

TEST_F(PanelTest, ReducedMotionSetsTheFrameWithoutAnimation) {
  world.workspace.set_reduce_motion(true);
  ASSERT_TRUE(indicator()->set_frame({{860, 1008}, {200, 44}}));
  indicator()->set_visible(true);
  update_indicator(*app, "{}", 340);
  auto ops = indicator()->operations();
  EXPECT_EQ(std::find(ops.begin(), ops.end(), "animate_frame"), ops.end());
  // The centre is kept here too: 960 - 340 / 2 = 790. Only the way to the frame differs, not the
  // frame itself.
  EXPECT_EQ(*indicator()->frame(), (fw::Frame{{790, 1008}, {340, 44}}));
}

TEST_F(PanelTest, TheAnswerPanelGetsItsDataAndStaysItsSize) {
  auto answer = app->window(kDictationAnswerLabel);
  show_answer(*app, R"({"text":"Hallo","model":"","canInsert":false,"labels":{}})");
  EXPECT_EQ(
      answer->scripts().back(),
      R"(window.setAnswer && window.setAnswer({"text":"Hallo","model":"","canInsert":false,"labels":{}}))");
  // This is the place worked out above for a 440 by 260 panel with a margin of 84 on the primary
  // monitor.
  EXPECT_EQ(answer->physical_position(), (fw::Position{740, 736}));
  EXPECT_TRUE(*answer->is_visible());
  hide_answer_on_main(*app);
  EXPECT_FALSE(*answer->is_visible());
  // Hiding also passes null to the page, so the answer is not the last thing it was given.
  EXPECT_EQ(answer->scripts().back(), "window.setAnswer && window.setAnswer(null)");
}

TEST_F(PanelTest, WithoutThePanelsNothingHappens) {
  // Once the windows are closed the lookups find nothing, and each panel function has to return
  // quietly instead of using a null window.
  close_dictation_windows(app);
  EXPECT_FALSE(app->window(kDictationIndicatorLabel));
  EXPECT_NO_FATAL_FAILURE(update_indicator(*app, "{}", 200));
  EXPECT_NO_FATAL_FAILURE(show_answer(*app, "null"));
  EXPECT_NO_FATAL_FAILURE(hide_answer_on_main(*app));
}

}  // namespace
}  // namespace pelu::shell::testing
