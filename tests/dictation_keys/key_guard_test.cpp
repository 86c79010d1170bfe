// The key guard on the simulated keyboard: which keys of a chord it swallows, when
// its tap is on, the owed key-up and its 2 seconds, the permissions, a refused tap
// and the system switching the tap off.
#include <gtest/gtest.h>

#include "pelu/log/log.h"
#include "watcher_fixture.h"

namespace pelu::dictation {
namespace {

using test::WatcherFixture;
using Keys = std::vector<std::string>;

struct SwallowCase {
  const char* name;
  const char* script;
  Keys delivered;  // non-modifier keys that reached the focused element
};

void PrintTo(const SwallowCase& c, std::ostream* os) { *os << c.name; }

class GuardSwallows : public ::testing::TestWithParam<SwallowCase> {};

TEST_P(GuardSwallows, LetsThroughOnlyTheKeysThatAreNotTheChords) {
  WatcherFixture f;
  f.run(GetParam().script);
  EXPECT_EQ(f.delivered_keys(), GetParam().delivered) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GuardSwallows,
    ::testing::Values(
        SwallowCase{"SpaceOfAChord",
                    "+fn ~10 +space ~10 -space ~10 -fn +space -space",
                    {"+space", "-space"}},
        SwallowCase{"SpaceReleasedAfterTheChord",
                    "+fn ~10 +space ~10 -fn ~100 -space ~10 +space -space",
                    {"+space", "-space"}},
        SwallowCase{"ReturnAndEnterOfAChord",
                    "+control +option ~10 +return -return +enter -enter ~10 -control -option",
                    {}},
        SwallowCase{"RepeatsOfASwallowedSpace", "+fn ~10 +space ~10 *space:3 ~10 -space -fn", {}},
        SwallowCase{"SpaceWithTheExtraPasses",
                    "+fn +control ~10 +space -space ~10 -control -fn",
                    {"+space", "-space"}},
        SwallowCase{"OtherKeysPass", "+fn ~10 +a -a ~10 -fn", {"+a", "-a"}},
        SwallowCase{"NoHoldNoTap",
                    "+space -space +shift +return -return -shift",
                    {"+space", "-space", "+return", "-return"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(KeyGuard, TheTapIsMadeOnceAndOnOnlyDuringAHold) {
  WatcherFixture f;
  EXPECT_FALSE(f.watcher->guard().has_tap());
  f.run("+fn ~10");
  ASSERT_EQ(f.kb.taps().size(), 1u);
  const auto first = f.kb.taps()[0];
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.mask, 0xC00u);
  EXPECT_TRUE(first.in_run_loop);
  f.run("-fn");
  EXPECT_FALSE(f.kb.taps()[0].enabled);
  EXPECT_FALSE(f.watcher->guard().tap_on());
  f.run("+control +option ~10");
  ASSERT_EQ(f.kb.taps().size(), 1u);
  EXPECT_EQ(f.kb.taps()[0].id, first.id);
  EXPECT_TRUE(f.kb.taps()[0].enabled);
}

TEST(KeyGuard, AnOwedKeyUpKeepsTheTapForTwoSeconds) {
  WatcherFixture f;
  f.run("+fn ~10 +space -fn");
  ASSERT_TRUE(f.watcher->guard().tap_state()->space_mark);
  f.steps(1990);
  EXPECT_TRUE(f.watcher->guard().tap_on());
  f.steps(20);
  EXPECT_FALSE(f.watcher->guard().tap_on());
  EXPECT_FALSE(f.watcher->guard().tap_state()->space_mark);
  // The key-up that came too late reaches the application.
  f.run("-space");
  EXPECT_EQ(f.delivered_keys(), (Keys{"-space"}));
}

TEST(KeyGuard, WithoutEitherPermissionThereIsNoGuardAndNoLog) {
  log::Capture logs;
  WatcherFixture f(/*permitted=*/false);
  f.run("+fn ~10 +space -space ~10 -fn");
  EXPECT_EQ(f.sent,
            (std::vector<KeyKind>{KeyKind::ChordDown, KeyKind::SpaceKey, KeyKind::ChordUp}));
  EXPECT_EQ(f.kb.live_taps(), 0u);
  EXPECT_EQ(f.delivered_keys(), (Keys{"+space", "-space"}));
  EXPECT_TRUE(logs.records().empty());
}

TEST(KeyGuard, EventPostingAccessAloneIsEnough) {
  WatcherFixture f(/*permitted=*/false);
  f.kb.set_post_event_access(true);
  f.run("+fn ~10 +space -space ~10 -fn");
  EXPECT_EQ(f.kb.live_taps(), 1u);
  EXPECT_TRUE(f.delivered_keys().empty());
}

TEST(KeyGuard, RefusedInAHoldTriedAgainAtTheNextHold) {
  WatcherFixture f(/*permitted=*/false);
  f.run("+fn ~10");
  EXPECT_TRUE(f.watcher->guard().tap_refused());
  // Granting it within the hold changes nothing until the hold ends.
  f.kb.set_accessibility_trusted(true);
  f.run("~20");
  EXPECT_FALSE(f.watcher->guard().has_tap());
  f.run("-fn");
  EXPECT_FALSE(f.watcher->guard().tap_refused());
  f.run("+fn ~10");
  EXPECT_TRUE(f.watcher->guard().tap_on());
}

TEST(KeyGuard, LosingBothPermissionsReleasesTheTapAtTheNextHold) {
  WatcherFixture f;
  f.run("+fn ~10 -fn ~10");
  EXPECT_EQ(f.kb.live_taps(), 1u);
  f.kb.set_accessibility_trusted(false);
  f.run("+fn ~10");
  EXPECT_EQ(f.kb.live_taps(), 0u);
  EXPECT_TRUE(f.watcher->guard().tap_refused());
  f.kb.set_accessibility_trusted(true);
  f.run("-fn ~10 +fn ~10");
  EXPECT_EQ(f.kb.live_taps(), 1u);
  EXPECT_TRUE(f.watcher->guard().tap_on());
}

TEST(KeyGuard, ATapTheSystemRefusesIsLoggedAndTriedAgain) {
  for (const char* call : {"CGEventTapCreate", "CFMachPortCreateRunLoopSource"}) {
    log::Capture logs;
    WatcherFixture f;
    f.kb.fail_next(call);
    f.run("+fn ~10 +space -space ~10");
    EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::dictation",
                              "dictation: key guard refused by the system"))
        << call;
    EXPECT_EQ(f.kb.live_taps(), 0u) << call;
    // Dictation goes on without the guard: the Space reaches the application.
    EXPECT_EQ(f.sent, (std::vector<KeyKind>{KeyKind::ChordDown, KeyKind::SpaceKey})) << call;
    EXPECT_EQ(f.delivered_keys(), (Keys{"+space", "-space"})) << call;
    f.run("-fn ~10 +fn ~10");
    EXPECT_TRUE(f.watcher->guard().tap_on()) << call;
  }
}

TEST(KeyGuard, SwitchedOffByTheSystemItSwitchesItselfOnAgain) {
  for (auto reason :
       {platform::kCGEventTapDisabledByTimeout, platform::kCGEventTapDisabledByUserInput}) {
    log::Capture logs;
    WatcherFixture f;
    f.run("+fn ~10");
    f.kb.disable_taps(reason);
    EXPECT_FALSE(f.kb.taps()[0].enabled);
    f.run("~5");
    EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::dictation",
                              "dictation: key guard was switched off by the system, on again"));
    EXPECT_TRUE(f.kb.taps()[0].enabled);
    f.run("+space -space ~10 -fn");
    EXPECT_TRUE(f.delivered_keys().empty());
    EXPECT_EQ(f.sent,
              (std::vector<KeyKind>{KeyKind::ChordDown, KeyKind::SpaceKey, KeyKind::ChordUp}));
  }
}

}  // namespace
}  // namespace pelu::dictation
