/*
 * Checks that a new recording state starts with its three flags clear and that set returns true
 * only when the call changes the active flag.
 */
#include "pelu/shell/recording/recording_state.h"

#include <gtest/gtest.h>

namespace pelu::shell {
namespace {

TEST(RecordingState, StartsInactiveAndReportsOnlyChanges) {
  RecordingState state;
  EXPECT_FALSE(state.is_active());
  EXPECT_FALSE(state.quit_confirmed.load());
  EXPECT_FALSE(state.prompt_open.load());
  EXPECT_FALSE(state.set(false));
  EXPECT_TRUE(state.set(true));
  EXPECT_FALSE(state.set(true));
  EXPECT_TRUE(state.is_active());
  EXPECT_TRUE(state.set(false));
  EXPECT_FALSE(state.is_active());
}

}  // namespace
}  // namespace pelu::shell
