// The simulated system's activities and their control op.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

using test::handle;

TEST(ActivitiesOps, ListShowsTheLiveActivitiesAndTheMisuses) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  // With no activities the list is empty and the counters are 0, not left out.
  EXPECT_EQ(handle(ops, R"({"op":"activities.list"})").dump(),
            R"({"ok":true,"live":[],"begun":0,"ended":0,"bad_ends":0})");
  // The options read 1095233437695 in decimal in the reply. They include the bit that disables
  // idle system sleep, and the 255 of the background activity does not.
  auto token =
      mac.activities().beginActivityWithOptions(0xFF00FFFFFFull, "Pelu-Med: Aufnahme läuft");
  (void)mac.activities().beginActivityWithOptions(NSActivityBackground, "background");
  EXPECT_EQ(
      handle(ops, R"({"op":"activities.list"})").dump(),
      R"({"ok":true,"live":[{"id":1,"options":1095233437695,"reason":"Pelu-Med: Aufnahme läuft",)"
      R"("idle_sleep_disabled":true},{"id":2,"options":255,"reason":"background","idle_sleep_disabled":false}],)"
      R"("begun":2,"ended":0,"bad_ends":0})");
  // Kept because the token is moved away in the next step.
  const auto id = token.id();
  mac.activities().endActivity(std::move(token));
  // A second end for the same id. It counts as a bad end and leaves `ended` at 1.
  mac.activities().endActivity(ActivityToken(id));
  auto reply = handle(ops, R"({"op":"activities.list"})");
  EXPECT_EQ(reply["live"].size(), 1u);
  EXPECT_EQ(reply["ended"], 1);
  EXPECT_EQ(reply["bad_ends"], 1);
  // The op refuses a request with a field it does not know.
  EXPECT_EQ(handle(ops, R"({"op":"activities.list","all":true})")["ok"], false);
}

TEST(ActivitiesOps, BeginsAndEndsFromSeveralThreadsWhileListed) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mac] {
      for (int i = 0; i < 200; ++i) {
        auto token = mac.activities().beginActivityWithOptions(NSActivityUserInitiated, "x");
        mac.activities().endActivity(std::move(token));
      }
    });
  }
  threads.emplace_back([&ops] {
    // The number of live activities changes while the others run, so only the success of each
    // listing is checked.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(handle(ops, R"({"op":"activities.list"})")["ok"], true);
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(mac.activities().live().empty());
  // Four threads with 200 rounds each make 800 begins and 800 ends. The counts are exact only
  // after the joins.
  EXPECT_EQ(mac.activities().begun(), 800u);
  EXPECT_EQ(mac.activities().ended(), 800u);
  EXPECT_EQ(mac.activities().bad_ends(), 0u);
}

}  // namespace
}  // namespace pelu::platform::sim
