// The recording flag and its keep-awake activity, on the simulated system.
#include <gtest/gtest.h>

#include <thread>

#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_activities.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {
namespace {

using platform::sim::SimActivities;
// Drives a RecordingState against simulated activities and checks that a system activity is alive
// exactly while the flag is true. The simulation counts what was begun, ended and wrongly ended,
// so a leaked or doubly ended activity shows in the numbers, and the log shows each switch. The
// state is given only a plain pointer to the activities, so every test creates them first and lets
// them outlive it.
constexpr const char* kTarget = "pelu_med_desktop_lib::recording_state::keep_awake";

// Counts the records with this text under the keep-awake target; each comparison adds 0 or 1.
std::size_t lines(const log::Capture& logs, const char* message) {
  std::size_t n = 0;
  for (const auto& r : logs.records()) n += r.target == kTarget && r.message == message;
  return n;
}

TEST(KeepAwake, TheOptionsKeepTheSystemAwakeButNotTheDisplay) {
  EXPECT_EQ(kKeepAwakeOptions, 0xFF00FFFFFFull);
  EXPECT_NE(kKeepAwakeOptions & platform::NSActivityIdleSystemSleepDisabled, 0u);
  EXPECT_EQ(kKeepAwakeOptions & platform::NSActivityIdleDisplaySleepDisabled, 0u);
}

TEST(KeepAwake, OneActivityExactlyWhileRecording) {
  log::Capture logs;
  auto activities = std::make_shared<SimActivities>();
  RecordingState state(activities.get());
  EXPECT_FALSE(state.is_active());
  // The result of set tells whether the flag changed, so setting false on a new state answers
  // false and begins nothing.
  EXPECT_FALSE(state.set(false));
  EXPECT_TRUE(activities->live().empty());

  EXPECT_TRUE(state.set(true));
  // A repeated true must not begin a second activity, as nothing would ever end the first.
  EXPECT_FALSE(state.set(true));
  auto live = activities->live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].options, 0xFF00FFFFFFull);
  EXPECT_EQ(live[0].reason, "Pelu-Med: Aufnahme läuft");
  EXPECT_TRUE(activities->idle_sleep_prevented());
  EXPECT_EQ(lines(logs, "keep-awake on"), 1u);

  EXPECT_TRUE(state.set(false));
  EXPECT_TRUE(activities->live().empty());
  EXPECT_FALSE(activities->idle_sleep_prevented());
  EXPECT_EQ(lines(logs, "keep-awake off"), 1u);
  EXPECT_FALSE(state.set(false));
  EXPECT_EQ(lines(logs, "keep-awake off"), 1u);

  EXPECT_TRUE(state.set(true));
  // Switching on again begins a new activity; the ended one is not used again.
  EXPECT_EQ(activities->begun(), 2u);
  EXPECT_EQ(activities->bad_ends(), 0u);
}

TEST(KeepAwake, ReleasingTheStateEndsARunningActivity) {
  log::Capture logs;
  auto activities = std::make_shared<SimActivities>();
  {
    RecordingState state(activities.get());
    state.set(true);
  }
  // The state went out of scope with its flag still true, so its destructor had to end the
  // activity.
  EXPECT_TRUE(activities->live().empty());
  EXPECT_EQ(activities->ended(), 1u);
  EXPECT_EQ(activities->bad_ends(), 0u);
  EXPECT_EQ(lines(logs, "keep-awake off"), 1u);
  {
    RecordingState idle(activities.get());
  }
  // The count stays at 1, because a state that never recorded has nothing to end.
  EXPECT_EQ(activities->ended(), 1u);
}

TEST(KeepAwake, EndKeepAwakeOfNoneDoesNothing) {
  log::Capture logs;
  SimActivities activities;
  end_keep_awake(activities, std::nullopt);
  EXPECT_EQ(activities.bad_ends(), 0u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(KeepAwake, TheSimulationNoticesAnActivityEndedTwiceOrNeverBegun) {
  SimActivities activities;
  auto token = activities.beginActivityWithOptions(platform::NSActivityBackground, "x");
  // The id is read before the token is moved away, so that a second token with the same id can be
  // made below.
  const auto id = token.id();
  activities.endActivity(std::move(token));
  EXPECT_EQ(activities.ended(), 1u);
  activities.endActivity(platform::ActivityToken(id));
  activities.endActivity(platform::ActivityToken(999));
  activities.endActivity(platform::ActivityToken());
  // The three bad ends are the id already ended, an id never begun and an empty token. None of
  // them raises the count of proper ends.
  EXPECT_EQ(activities.bad_ends(), 3u);
  EXPECT_EQ(activities.ended(), 1u);
}

TEST(KeepAwake, ConcurrentSettersLeaveOneActivityPerTrueFlag) {
  auto activities = std::make_shared<SimActivities>();
  RecordingState state(activities.get());
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      // Threads with an even t start with true and the others with false, so opposite calls keep
      // meeting.
      for (int i = 0; i < 500; ++i) state.set((i + t) % 2 == 0);
    });
  }
  for (auto& t : threads) t.join();
  // Which call comes last depends on the scheduling, so the test compares the activities with the
  // flag instead of expecting a fixed value.
  EXPECT_EQ(activities->live().size(), state.is_active() ? 1u : 0u);
  EXPECT_EQ(activities->bad_ends(), 0u);
  // Holds only if every activity begun was either ended once or is still alive.
  EXPECT_EQ(activities->begun() - activities->ended(), activities->live().size());
}

TEST(KeepAwake, WithoutAnActivityServiceTheFlagWorksAlone) {
  // Without a service the flag must still change and report its changes.
  RecordingState state;
  EXPECT_TRUE(state.set(true));
  EXPECT_TRUE(state.is_active());
  EXPECT_TRUE(state.set(false));
}

}  // namespace
}  // namespace pelu::shell
