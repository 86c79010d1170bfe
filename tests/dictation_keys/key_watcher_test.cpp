// The key watcher cycle by cycle: chords, taints, the 30 ms typing rule, auto-repeat,
// Space, Return and Escape inside a chord, disarming and the end of the thread.
#include <gtest/gtest.h>

#include <thread>

#include "watcher_fixture.h"

namespace pelu::dictation {
namespace {

using K = KeyKind;
using platform::sim::SimKeyboard;
using test::WatcherFixture;

struct ScriptCase {
  const char* name;
  const char* script;
  std::vector<KeyKind> sent;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class WatcherScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(WatcherScripts, SendsTheEventsOfTheScript) {
  WatcherFixture f;
  f.run(GetParam().script);
  EXPECT_EQ(f.sent, GetParam().sent) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(
    Chords, WatcherScripts,
    ::testing::Values(
        ScriptCase{"FnAloneThenControlThenRelease",
                   "+fn ~20 +control ~20 -control ~20 -fn ~10",
                   {K::ChordDown, K::ChordExtra, K::ChordUp}},
        ScriptCase{"ExtraOncePerHold",
                   "+fn +control -control +control ~10 -fn",
                   {K::ChordDown, K::ChordExtra, K::ChordUp}},
        ScriptCase{"ControlOptionThenCommand",
                   "+control +option ~10 +command ~10 -option ~10",
                   {K::ChordDown, K::ChordExtra, K::ChordUp}},
        ScriptCase{"ControlAloneStartsNothingAndDoesNotTaint",
                   "+control ~50 +option ~10 -control -option",
                   {K::ChordDown, K::ChordUp}},
        ScriptCase{"ControlShiftTaintsUntilAllAreUp",
                   "+control +shift ~10 -shift ~10 +option ~20 -option -control ~10 +fn ~10 -fn",
                   {K::ChordDown, K::ChordUp}},
        ScriptCase{"ReleasingTheBaseWithAnotherModifierStillDownTaints",
                   "+fn +control -fn ~20 +fn ~20 -fn -control +fn",
                   {K::ChordDown, K::ChordExtra, K::ChordUp, K::ChordDown}},
        ScriptCase{"FnRightAfterALetterTaints", "+a -a +fn ~100 -fn ~10 +fn", {K::ChordDown}},
        ScriptCase{"FnAfterThirtyMillisecondsIsAChord", "+a -a ~30 +fn", {K::ChordDown}},
        ScriptCase{"ALetterInterruptsOnceThenOnlyTerminalKeys",
                   "+fn ~10 +a -a ~50 +b -b ~50 +control ~10 -control ~10 +space -space ~10 "
                   "+escape -escape -fn",
                   {K::ChordDown, K::Interrupted, K::SpaceKey, K::EscapeKey, K::ChordUp}},
        ScriptCase{"AForeignModifierInterrupts",
                   "+fn ~10 +command ~10 -command ~10 -fn",
                   {K::ChordDown, K::Interrupted, K::ChordUp}},
        ScriptCase{"SpacePressedTwiceIsTwoSpaces",
                   "+fn ~10 +space ~10 -space ~10 +space ~10 -space ~10 -fn",
                   {K::ChordDown, K::SpaceKey, K::SpaceKey, K::ChordUp}},
        ScriptCase{"SpaceHeldWithAutoRepeatIsOneSpace",
                   "+fn ~10 +space ~500 *space:5 ~100 *space:5 ~100 -space ~10 -fn",
                   {K::ChordDown, K::SpaceKey, K::ChordUp}},
        ScriptCase{"SpaceWithFnControlInterrupts",
                   "+fn +control ~10 +space -space ~10 -control -fn",
                   {K::ChordDown, K::ChordExtra, K::Interrupted, K::ChordUp}},
        ScriptCase{"ReturnAndKeypadEnterAreReturn",
                   "+fn ~10 +return -return ~10 +enter -enter ~10 -fn",
                   {K::ChordDown, K::ReturnKey, K::ReturnKey, K::ChordUp}},
        ScriptCase{"ReturnWhileTheReportedSpaceIsHeld",
                   "+fn ~10 +space ~10 +return ~10 -return -space ~10 -fn",
                   {K::ChordDown, K::SpaceKey, K::ReturnKey, K::ChordUp}},
        ScriptCase{"SpaceAndReturnTogetherAreSpace",
                   "+fn ~10 +space,+return ~10 -return,-space ~10 -fn",
                   {K::ChordDown, K::SpaceKey, K::ChordUp}},
        ScriptCase{"EscapeOncePerHoldWhateverIsHeld",
                   "+fn ~10 +shift +escape -escape ~10 +escape -escape ~10 -shift -fn",
                   {K::ChordDown, K::Interrupted, K::EscapeKey, K::ChordUp}},
        ScriptCase{"DisarmedDuringAHoldEndsItSilently",
                   "+fn ~10 disarm ~300 arm ~20 -fn ~10 +fn",
                   {K::ChordDown, K::ChordDown}},
        ScriptCase{"NothingWhileDisarmed", "disarm +fn ~600 -fn", {}},
        ScriptCase{"BothChordsAtOnceTaint", "+fn,+control,+option ~10 -option ~10 -fn ~10", {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(KeyWatcher, EventsCarryTheInstantOfTheirCycle) {
  WatcherFixture f;
  f.run("+fn ~10 -fn");
  ASSERT_EQ(f.instants.size(), 2u);
  EXPECT_EQ(f.instants[1] - f.instants[0], std::chrono::milliseconds(15));
}

TEST(KeyWatcher, DisarmedCyclesAskForTheLongSleep) {
  WatcherFixture f;
  EXPECT_EQ(f.step(), KeyWatcher::Next::Poll);
  f.armed = false;
  EXPECT_EQ(f.step(), KeyWatcher::Next::Sleep);
}

TEST(KeyWatcher, ShuttingDownEndsAndReleasesTheTap) {
  WatcherFixture f;
  f.run("+fn ~10");
  EXPECT_EQ(f.kb.live_taps(), 1u);
  f.shutting_down = true;
  EXPECT_EQ(f.step(), KeyWatcher::Next::End);
  EXPECT_EQ(f.kb.live_taps(), 0u);
}

TEST(KeyWatcher, AClosedChannelEndsAndReleasesTheTap) {
  WatcherFixture f;
  f.run("+fn ~10");
  f.closed = true;
  f.kb.release(WatcherFixture::code("fn"));
  EXPECT_EQ(f.step(), KeyWatcher::Next::End);
  EXPECT_EQ(f.kb.live_taps(), 0u);
}

// The thread itself, on the real clock: a chord seen while keys come from another
// thread, and the end when shutting down.
TEST(KeyWatcherThread, SeesAChordAndEndsWhenShuttingDown) {
  SimKeyboard kb;
  kb.set_accessibility_trusted(true);
  std::mutex mutex;
  std::vector<KeyKind> sent;
  std::atomic<bool> shutting_down{false};
  KeyWatcherLink link{[&](KeyKind k, KeyWatcher::Instant) {
                        std::lock_guard lock(mutex);
                        sent.push_back(k);
                        return true;
                      },
                      [] { return true; }, [&] { return shutting_down.load(); }};
  auto thread = start_key_watcher(kb, kb, link);
  ASSERT_TRUE(thread);
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (sent.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  kb.press(WatcherFixture::code("fn"));
  ASSERT_TRUE(wait_for(1));
  kb.press(WatcherFixture::code("space"));
  kb.release(WatcherFixture::code("space"));
  kb.release(WatcherFixture::code("fn"));
  ASSERT_TRUE(wait_for(2));
  shutting_down = true;
  thread->join();
  EXPECT_EQ(kb.live_taps(), 0u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(sent.front(), KeyKind::ChordDown);
  EXPECT_EQ(sent.back(), KeyKind::ChordUp);
  // The Space of the chord never reached the focused element.
  for (const auto& e : kb.delivered()) EXPECT_NE(e.key, platform::kVK_Space);
}

}  // namespace
}  // namespace pelu::dictation
