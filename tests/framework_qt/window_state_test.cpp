// The window-state service in the real engine: a window opened again gets the frame
// it had when it went, unless its label is on the deny list.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

// Opens a window, gives it `frame`, closes it, opens it again under the same label and returns the
// frame it then has. Empty if a window cannot be opened or its frame not set or read.
std::optional<Frame> reopened_frame(const std::string& label, const Frame& frame) {
  auto w = open_local(label, "ipc.html");
  if (!w || !w->set_frame(frame)) return std::nullopt;
  auto before = w->frame();
  // Confirms that the frame took effect before closing. Otherwise a wrong frame after reopening
  // would say nothing about saving.
  EXPECT_TRUE(before && *before == frame) << "set_frame then frame() differ";
  close_window(label);
  w = open_local(label, "ipc.html");
  if (!w) return std::nullopt;
  auto after = w->frame();
  close_window(label);
  if (!after) return std::nullopt;
  return *after;
}

TEST(WindowState, AReopenedWindowKeepsItsFrame) {
  const Frame frame{{100, 120}, {500, 400}};
  auto reopened = reopened_frame("kept", frame);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, frame);
}

TEST(WindowState, DeniedLabelsAreNotRestored) {
  const Frame frame{{100, 120}, {500, 400}};
  auto reopened = reopened_frame("not-kept", frame);
  ASSERT_TRUE(reopened);
  // Only the size is compared: the reopened window must not come back at 500 by 400.
  EXPECT_NE(reopened->size, frame.size);
}

}  // namespace
}  // namespace pelu::fw::test

namespace pelu::fw::test {
namespace {

TEST(WindowState, ARequestedPositionIsKeptOverASavedOne) {
  const Frame saved{{100, 120}, {300, 200}};
  auto w = open_local("placed", "ipc.html");
  ASSERT_TRUE(w && w->set_frame(saved));
  close_window("placed");
  WindowSpec spec;
  spec.label = "placed";
  spec.content = WindowSpec::LocalPage{"ipc.html"};
  spec.title = "placed";
  // Same size as the saved frame, so only the position can tell the two apart: 100,120 was saved
  // and 40,60 is requested.
  spec.inner_size = {300, 200};
  spec.position = Position{40, 60};
  spec.resizable = false;
  spec.decorations = false;
  w = open_spec(spec);
  ASSERT_TRUE(w);
  auto frame = w->frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->position, (Position{40, 60}));
  close_window("placed");
}

}  // namespace
}  // namespace pelu::fw::test
