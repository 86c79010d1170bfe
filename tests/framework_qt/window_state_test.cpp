// The window-state service in the real engine: a window opened again gets the frame
// it had when it went, unless its label is on the deny list.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

std::optional<Frame> reopened_frame(const std::string& label, const Frame& frame) {
  auto w = open_local(label, "ipc.html");
  if (!w || !w->set_frame(frame)) return std::nullopt;
  auto before = w->frame();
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
  EXPECT_NE(reopened->size, frame.size);
}

}  // namespace
}  // namespace pelu::fw::test
