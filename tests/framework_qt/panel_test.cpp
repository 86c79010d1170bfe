// What the dictation panels ask of the real runtime: the monitor under a point,
// a fixed-size window that the program still resizes, and ordering a hidden
// window to the front without giving it the focus.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

WindowSpec panel_spec(const std::string& label) {
  WindowSpec spec;
  spec.label = label;
  spec.content = WindowSpec::LocalPage{"ipc.html"};
  spec.title = label;
  spec.inner_size = {340, 44};
  spec.visible = false;
  spec.resizable = false;
  spec.decorations = false;
  spec.focused = false;
  spec.focusable = false;
  spec.web_view_focused = false;
  spec.background_throttling = false;
  return spec;
}

TEST(Panels, TheMonitorUnderAPoint) {
  auto primary = app()->primary_monitor();
  ASSERT_TRUE(primary);
  const Position centre{primary->position.x + primary->size.width / 2,
                        primary->position.y + primary->size.height / 2};
  EXPECT_EQ(app()->monitor_from_point(centre), primary);
  EXPECT_FALSE(app()->monitor_from_point({-1e7, -1e7}));
  EXPECT_TRUE(app()->cursor_position());
}

TEST(Panels, AFixedSizeWindowIsResizedByTheProgram) {
  auto w = open_spec(panel_spec("fixed-panel"));
  ASSERT_TRUE(w);
  // The outer frame holds what the window has besides the page (here a menu
  // bar): set_size sizes the page, set_frame the outer frame.
  ASSERT_TRUE(w->set_size({200, 44}));
  const Size outer = w->frame()->size;
  EXPECT_EQ(outer.width, 200);
  EXPECT_GE(outer.height, 44);
  ASSERT_TRUE(w->set_frame({{10, 20}, {207, outer.height}}));
  EXPECT_EQ(*w->frame(), (Frame{{10, 20}, {207, outer.height}}));
  ASSERT_TRUE(w->set_position({30, 40}));
  EXPECT_EQ(w->frame()->position, (Position{30, 40}));
  close_window("fixed-panel");
}

TEST(Panels, OrderedFrontWithoutTheFocusAndOrderedOut) {
  auto w = open_spec(panel_spec("front-panel"));
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w->is_visible());
  ASSERT_TRUE(w->order_front_regardless());
  EXPECT_TRUE(*w->is_visible());
  EXPECT_FALSE(*w->is_focused());
  ASSERT_TRUE(w->order_out());
  EXPECT_FALSE(*w->is_visible());
  close_window("front-panel");
}

TEST(Panels, AnAnimatedFrameEndsWhereItWasAskedTo) {
  auto w = open_spec(panel_spec("animated-panel"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->set_frame({{100, 100}, {200, 44}}));
  ASSERT_TRUE(w->animate_frame({{96.5, 100}, {207, 44}}));
  EXPECT_TRUE(spin_until([&] { return w->frame()->size.width == 207; }));
  EXPECT_EQ(w->frame()->position.y, 100);
  close_window("animated-panel");
}

}  // namespace
}  // namespace pelu::fw::test
