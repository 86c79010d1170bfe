// The call watcher's rules, tick by tick on a stepped clock.
#include "pelu/shell/calls/call_sightings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelu::shell {
namespace {

using audio_capture::AppKind;
using std::chrono::milliseconds;
using Kinds = std::vector<AppKind>;

constexpr CallAction prompt(AppKind k) { return {CallAction::Kind::Prompt, k}; }
constexpr CallAction close(AppKind k) { return {CallAction::Kind::Close, k}; }

// One tick: when (ms after the first), what was detected, the main page's own
// microphone use, the gate, and the queue the tick must give.
struct Tick {
  long at_ms;
  Kinds detected;
  CallGate gate = CallGate::Open;
  std::vector<CallAction> expect = {};
  bool page_mic = false;
};

struct Case {
  std::string name;
  std::vector<Tick> ticks;
};

// Ticks a second apart from `from` to `to` seconds, all with the same input and
// no action.
std::vector<Tick> quiet(long from_s, long to_s, const Kinds& detected,
                        CallGate gate = CallGate::Open, bool page_mic = false) {
  std::vector<Tick> out;
  for (long s = from_s; s <= to_s; ++s) out.push_back({s * 1000, detected, gate, {}, page_mic});
  return out;
}

std::vector<Tick> join(std::initializer_list<std::vector<Tick>> parts) {
  std::vector<Tick> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Kinds kTeams{AppKind::Teams};
const Kinds kNone{};

std::vector<Case> cases() {
  return {
      {"prompt at the first open tick three whole seconds after first seen",
       {{0, kTeams},
        {1000, kTeams},
        {2000, kTeams},
        {3000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}},
      {"ticks late and uneven: 2.999 s is two whole seconds",
       {{0, kTeams}, {2999, kTeams}, {3001, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}},
      {"an hour on the microphone prompts once",
       join({{{0, kTeams},
              {1000, kTeams},
              {2000, kTeams},
              {3000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}},
             quiet(4, 3600, kTeams)})},
      {"off for eight seconds is the same sighting",
       join({{{0, kTeams}, {3000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}},
             quiet(4, 12, kNone),
             quiet(13, 20, kTeams)})},
      {"off for ten seconds expires and closes; a later start prompts again",
       join({{{0, kTeams}, {3000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}},
             quiet(4, 12, kNone),
             {{13000, kNone, CallGate::Open, {close(AppKind::Teams)}}},
             {{14000, kTeams}, {15000, kTeams}, {16000, kTeams}},
             {{17000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}})},
      {"a sighting that never prompted still queues a close when it expires",
       join({{{0, kTeams, CallGate::Focused}},
             quiet(1, 9, kNone),
             {{10000, kNone, CallGate::Open, {close(AppKind::Teams)}}}})},
      {"recording suppresses the call for its whole life, even after the recording ends",
       join({quiet(0, 5, kTeams, CallGate::Recording), quiet(6, 60, kTeams, CallGate::Open)})},
      {"after a suppressed call expires, the next one prompts",
       join({quiet(0, 2, kTeams, CallGate::Recording),
             quiet(3, 11, kNone),
             {{12000, kNone, CallGate::Open, {close(AppKind::Teams)}}},
             quiet(13, 15, kTeams),
             {{16000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}})},
      {"a focused main window defers the prompt to the first unfocused tick",
       join({quiet(0, 20, kTeams, CallGate::Focused),
             {{21000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}})},
      {"an early unfocused tick before three seconds does not prompt",
       {{0, kTeams, CallGate::Focused},
        {1000, kTeams, CallGate::Open},
        {2000, kTeams, CallGate::Focused},
        {3000, kTeams, CallGate::Focused},
        {4000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}},
      {"firefox never prompts and never closes",
       join({quiet(0, 30, {AppKind::Firefox}), quiet(31, 50, kNone)})},
      {"unknown applications are skipped",
       join({quiet(0, 30, {AppKind::Unknown}), quiet(31, 50, kNone)})},
      {"safari not while the main page itself uses the microphone",
       quiet(0, 30, {AppKind::Safari}, CallGate::Open, true)},
      {"safari prompts once the main page stops using the microphone",
       join({quiet(0, 5, {AppKind::Safari}, CallGate::Open, true),
             {{6000, {AppKind::Safari}},
              {7000, {AppKind::Safari}},
              {8000, {AppKind::Safari}},
              {9000, {AppKind::Safari}, CallGate::Open, {prompt(AppKind::Safari)}}}})},
      {"the main page's microphone hides only safari",
       {{0, {AppKind::Chrome, AppKind::Safari}, CallGate::Open, {}, true},
        {3000,
         {AppKind::Chrome, AppKind::Safari},
         CallGate::Open,
         {prompt(AppKind::Chrome)},
         true}}},
      {"prompts in detection order, then closes",
       join({{{0, {AppKind::Webex}}},
             quiet(1, 9, kNone),
             {{10000, {AppKind::Zoom, AppKind::Teams}, CallGate::Open, {close(AppKind::Webex)}}},
             quiet(11, 12, {AppKind::Zoom, AppKind::Teams}),
             {{13000,
               {AppKind::Zoom, AppKind::Teams},
               CallGate::Open,
               {prompt(AppKind::Zoom), prompt(AppKind::Teams)}}}})},
      {"two applications at once: the later expiry closes whatever panel is open",
       join({{{0, {AppKind::Teams, AppKind::Chrome}}},
             {{3000,
               {AppKind::Teams, AppKind::Chrome},
               CallGate::Open,
               {prompt(AppKind::Teams), prompt(AppKind::Chrome)}}},
             quiet(4, 12, kTeams),
             {{13000, kTeams, CallGate::Open, {close(AppKind::Chrome)}}}})},
      {"a clock that goes back counts as too short",
       {{5000, kTeams},
        {1000, kTeams},
        {2000, kTeams},
        {8000, kTeams, CallGate::Open, {prompt(AppKind::Teams)}}}},
  };
}

class CallSightingsTable : public ::testing::TestWithParam<Case> {};

TEST_P(CallSightingsTable, GivesTheQueueOfEachTick) {
  const Case& c = GetParam();
  CallSightings sightings;
  const CallClock::time_point start{std::chrono::hours(1)};
  for (const Tick& t : c.ticks) {
    auto queue = sightings.tick(t.detected, t.page_mic, t.gate, start + milliseconds(t.at_ms));
    EXPECT_EQ(queue, t.expect) << c.name << " at " << t.at_ms << " ms";
  }
  EXPECT_LE(sightings.sightings().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Rules, CallSightingsTable, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) {
                           return "case" + std::to_string(param_info.index);
                         });

TEST(CallSightings, TheTableHoldsAtMostSixSightingsOneEach) {
  CallSightings sightings;
  const CallClock::time_point t0{};
  const Kinds all{AppKind::Teams, AppKind::Zoom,   AppKind::Webex,   AppKind::Chrome,
                  AppKind::Edge,  AppKind::Safari, AppKind::Firefox, AppKind::Teams};
  sightings.tick(all, false, CallGate::Open, t0);
  ASSERT_EQ(sightings.sightings().size(), 6u);
  EXPECT_EQ(sightings.sightings()[5].kind, AppKind::Safari);
  auto queue = sightings.tick(all, false, CallGate::Open, t0 + std::chrono::seconds(3));
  EXPECT_EQ(queue.size(), 6u);
}

TEST(CallSightings, WholeSecondsBetween) {
  const CallClock::time_point t0{std::chrono::seconds(10)};
  EXPECT_EQ(whole_seconds_between(t0, t0 + milliseconds(2999)), std::chrono::seconds(2));
  EXPECT_EQ(whole_seconds_between(t0, t0 + milliseconds(3000)), std::chrono::seconds(3));
  EXPECT_EQ(whole_seconds_between(t0, t0 - milliseconds(1)), std::chrono::seconds(0));
}

}  // namespace
}  // namespace pelu::shell
