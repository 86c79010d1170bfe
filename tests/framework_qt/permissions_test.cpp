// Which page may call which command, decided in the real engine by the window's
// label and the page's origin.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

bool reached(const std::string& command, const std::string& window) {
  for (const auto& c : recorder().calls_of(command)) {
    if (c.window == window) return true;
  }
  return false;
}

// Calls the command and expects a refusal that never reached the handler.
void expect_refused(const std::string& window, const std::string& command) {
  const auto before = recorder().calls_of(command).size();
  auto r = invoke_from_page(window, command, "{ \"x\": 1 }");
  ASSERT_TRUE(r) << command << " got no answer in " << window;
  EXPECT_EQ((*r)["ok"], false) << command << " in " << window << ": " << r->dump();
  EXPECT_TRUE((*r)["error"].is_string()) << r->dump();
  EXPECT_EQ(recorder().calls_of(command).size(), before) << command << " reached the handler";
}

void expect_allowed(const std::string& window, const std::string& command) {
  auto r = invoke_from_page(window, command, "{ \"x\": 1 }");
  ASSERT_TRUE(r) << command << " got no answer in " << window;
  EXPECT_EQ((*r)["ok"], true) << command << " in " << window << ": " << r->dump();
  EXPECT_TRUE(reached(command, window));
}

TEST(StaticGrants, LocalPageCallsItsGrantedCommandsOnly) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  auto r = invoke_from_page("local-a", "test_echo", "{ \"b\": 2, \"a\": [1, \"x\"] }");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"ok", true}, {"value", {{"b", 2}, {"a", {1, "x"}}}}}));
  auto calls = recorder().calls_of("test_echo");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().window, "local-a");
  EXPECT_EQ(calls.back().url, "pelu://localhost/ipc.html");

  expect_refused("local-a", "test_secret");
  close_window("local-a");
}

TEST(StaticGrants, TheSamePageInAnotherWindowCallsNothing) {
  ASSERT_TRUE(open_local("unlisted", "ipc.html"));
  for (const char* command :
       {"test_echo", "test_value", "test_fail", "test_record", "test_channel", "test_secret"}) {
    expect_refused("unlisted", command);
  }
  close_window("unlisted");
}

TEST(StaticGrants, UnknownCommandsAreRejectedBeforeTheHandler) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  const auto before = recorder().calls().size();
  for (const char* command : {"no_such_command", "", "test-echo", "TEST_ECHO", "test_echo "}) {
    auto r = invoke_from_page("local-a", command);
    ASSERT_TRUE(r) << command;
    EXPECT_EQ((*r)["ok"], false) << command;
  }
  EXPECT_EQ(recorder().calls().size(), before);
  auto r = invoke_from_page("local-a", "no_such_command");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "command no_such_command not found");
  close_window("local-a");
}

TEST(StaticGrants, AGrantedWindowGivesNothingToRemotePages) {
  ASSERT_TRUE(open_remote("local-a", origin_a("/app.html")));
  expect_refused("local-a", "test_echo");
  expect_refused("local-a", "test_record");
  close_window("local-a");
}

TEST(RuntimeCapabilities, MatchingRemotePageCallsTheGrantedCommands) {
  ASSERT_TRUE(open_remote("remote", origin_a("/app.html")));
  expect_allowed("remote", "test_echo");
  expect_allowed("remote", "test_value");
  expect_refused("remote", "test_record");
  expect_refused("remote", "test_secret");
  close_window("remote");
}

TEST(RuntimeCapabilities, AnotherOriginInTheSameWindowCallsNothing) {
  auto w = open_remote("remote", origin_a("/app.html"));
  ASSERT_TRUE(w);
  expect_allowed("remote", "test_echo");
  ASSERT_TRUE(w->navigate(*Url::parse(origin_b("/other.html"))));
  ASSERT_TRUE(wait_loaded("remote", origin_b("/other.html")));
  for (const char* command :
       {"test_echo", "test_value", "test_fail", "test_record", "test_secret"}) {
    expect_refused("remote", command);
  }
  // Back on the granted origin the calls work again.
  ASSERT_TRUE(w->navigate(*Url::parse(origin_a("/app.html"))));
  ASSERT_TRUE(wait_loaded("remote", origin_a("/app.html")));
  expect_allowed("remote", "test_echo");
  close_window("remote");
}

TEST(RuntimeCapabilities, LocalContentInACapabilityWindowCallsNothing) {
  ASSERT_TRUE(open_local("remote", "ipc.html"));
  expect_refused("remote", "test_echo");
  close_window("remote");
}

}  // namespace
}  // namespace pelu::fw::test
