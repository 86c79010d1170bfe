// The connect commands through the dispatcher, with the command spawned on the
// connect runtime.

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "connect_fixture.h"
#include "loopback_servers.h"
#include "pelu/framework/events.h"
#include "pelu/log/log.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/test/eventually.h"

namespace pelu::shell::testing {
namespace {

using Answer = std::pair<bool, Json>;

// The runtime member is built before the constructor body runs, and the base class has already
// made the app and registered the recording state, so manage() gets a finished object here.
class ConnectDispatch : public ConnectFixture {
 protected:
  ConnectDispatch() { app->manage(runtime); }

  // Sends one command and hands back a future for its reply. The promise is shared with the reply
  // callback because a command on the connect runtime can answer after this function has returned.
  // A promise takes one value, so a second answer would throw from set_value.
  std::future<Answer> invoke(const std::string& command, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto inv = app->invocation(command, std::move(args), "connect", [promise](bool ok, Json value) {
      promise->set_value({ok, std::move(value)});
    });
    // True is expected for arguments that do not decode as well, so this says the command was
    // taken up, not that it succeeded. The outcome comes through the future.
    EXPECT_TRUE(invoke_handler(inv));
    return future;
  }

  static Answer wait(std::future<Answer>& f) {
    // A bound, so that a lost answer fails the test instead of hanging it.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, "no answer"};
    }
    // get() leaves the future without a state, so a future can pass through here once. Tests that
    // reuse the variable assign a new invoke() result first.
    return f.get();
  }

  // Builds the arguments as the page would send them: custom("x") becomes
  // {"target":{"kind":"custom","address":"x"}}, while the cloud target carries no address key.
  static Json target(const ConnectTarget& t) {
    Json j = {{"kind", t.kind == ConnectTarget::Kind::Cloud ? "cloud" : "custom"}};
    if (t.kind == ConnectTarget::Kind::Custom) j["address"] = t.address;
    return {{"target", j}};
  }

  // Shared ownership lets the info test register this same runtime with several apps in turn.
  std::shared_ptr<ConnectRuntime> runtime = std::make_shared<ConnectRuntime>(kTestProbeOptions);
};

// The error expected here is a plain string that contains the command's name, unlike the {"code":
// ...} objects that the connect checks reply with.
TEST_F(ConnectDispatch, TargetsThatDoNotDecodeGetTheArgumentErrorBeforeAnyCheck) {
  activate("https://praxis.example", ServerSource::Managed);
  const Json cases[] = {
      Json::object(),
      {{"target", "cloud"}},
      {{"target", Json::object()}},
      {{"target", {{"kind", "own"}}}},
      {{"target", {{"kind", 1}}}},
      {{"target", {{"kind", "custom"}}}},
      {{"target", {{"kind", "custom"}, {"address", 8443}}}},
      Json::array({1, 2}),
  };
  for (const Json& args : cases) {
    SCOPED_TRACE(args.dump());
    auto f = invoke("desktop_connect", args);
    // A zero wait means the answer must already exist when invoke() returns, so decoding fails on
    // the calling thread and does not go through a wait on a server. It also keeps the get() below
    // from blocking.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto [ok, value] = f.get();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(value.is_string()) << value.dump();
    EXPECT_NE(value.get<std::string>().find("desktop_connect"), std::string::npos);
  }
}

TEST_F(ConnectDispatch, EveryErrorReplyHasExactlyTheKeyCode) {
  LoopbackServer missing;
  missing.answer(404, "");
  struct Case {
    Json args;
    const char* code;
  } cases[] = {
      {target(custom("   ")), "empty"},
      {target(custom("http://praxis.example")), "not_https"},
      {target(custom("https://a:b@praxis.example")), "invalid"},
      {target(custom("http://127.0.0.1:" + std::to_string(closed_port()))), "unreachable"},
      {target(custom(missing.origin())), "not_pelu"},
      // Keys other than kind and address are ignored.
      {{{"target", {{"kind", "custom"}, {"address", ""}, {"port", 1}}}}, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto f = invoke("desktop_connect", c.args);
    auto [ok, value] = wait(f);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Json({{"code", c.code}}));
  }
  // Raised after the loop, so that the cases above run with no recording active.
  recording->set(true);
  auto f = invoke("desktop_connect", target(cloud()));
  EXPECT_EQ(wait(f).second, Json({{"code", "recording_active"}}));
}

TEST_F(ConnectDispatch, TheCommandWaitsForTheServerOffTheCallingThread) {
  LoopbackServer server;
  // The active server and the chosen target are the same origin, which is why the command ends
  // with a null answer. A target that differs ends in a restart, as the next test shows.
  activate(server.origin(), ServerSource::Stored);
  std::latch release(1);
  // The hook holds the server's thread until count_down(). A fatal assertion that left the test
  // before that call would hang in the server's destructor, which joins the thread.
  server.before_answer([&release] { release.wait(); });
  auto f = invoke("desktop_connect", target(custom(server.origin())));
  // The dispatcher has returned while the server still holds its answer back.
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.count_down();
  auto [ok, value] = wait(f);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
}

TEST_F(ConnectDispatch, AStoredChoiceRestartsWithoutAnAnswer) {
  LoopbackServer server;
  activate("https://praxis.example", ServerSource::Stored);
  auto f = invoke("desktop_connect", target(custom(server.origin())));
  // The exit is requested while the command runs on the runtime, so the test polls for it before
  // it compares the code and the stored address.
  ASSERT_TRUE(pelu::test::eventually([&] { return !app->exits().empty(); }));
  EXPECT_EQ(app->exits(), std::vector<int>{fw::kRestartExitCode});
  EXPECT_EQ(stored_server(), Json(server.origin()));
  // Shut down first, so that no command is still under way that could answer after the check. The
  // timeout below also shows that the reply callback still exists: had it been destroyed, its
  // promise would have made the future ready with a broken_promise error.
  runtime->shutdown();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ConnectDispatch, ShutdownEndsAWaitingCommandWithoutAnEffect) {
  SilentListener silent;
  // Both limits are ten minutes, while wait() gives up after 60 seconds. An answer within that
  // time must therefore come from shutdown() and not from a probe that timed out. The fixture's
  // runtime, with limits of two and three seconds, could not show this.
  auto patient = std::make_shared<ConnectRuntime>(
      ProbeOptions{std::chrono::milliseconds(600000), std::chrono::milliseconds(600000)});
  auto own = fw::mock::MockApp::create();
  own->manage(patient);
  pelu::log::Capture log;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto f = promise->get_future();
  {
    // The framework drops its invocation once the dispatcher has returned.
    auto inv = own->invocation(
        "desktop_connect", target(custom("http://127.0.0.1:" + std::to_string(silent.port()))),
        "connect", [promise](bool ok, Json v) { promise->set_value({ok, std::move(v)}); });
    ASSERT_TRUE(invoke_handler(inv));
  }
  // An accepted connection proves that the command has reached the server and is waiting there.
  // Shutting down earlier might catch it before it started, which would test something else.
  ASSERT_TRUE(pelu::test::eventually([&] { return silent.accepted() != 0; }));
  ASSERT_EQ(silent.accepted(), 1);
  patient->shutdown();
  auto [ok, value] = wait(f);
  // The dropped call is rejected by the framework, not with a connect code.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(value.is_string());
  EXPECT_FALSE(log.any_contains("server check"));
  auto store = own->store(std::string(kSettingsFile));
  ASSERT_TRUE(store);
  EXPECT_FALSE((*store)->get("server_url"));
  EXPECT_TRUE(own->exits().empty());
  // No further command runs after shutdown.
  auto again =
      own->invocation("desktop_connect", target(cloud()), "connect", [](bool, const Json&) {});
  // answered() is read without any wait, so after shutdown the reply must be given before
  // invoke_handler returns.
  ASSERT_TRUE(invoke_handler(again));
  EXPECT_TRUE(again.responder.answered());
}

TEST_F(ConnectDispatch, InfoNamesTheCloudAndTheActiveServerInOrder) {
  auto f = invoke("desktop_connect_info", Json::object());
  // The dumped text is compared instead of the Json value, so the order of the keys counts too.
  EXPECT_EQ(
      wait(f).second.dump(),
      R"({"cloud":"https://cloud.pelu-med.example","current":null,"current_is_cloud":false})");

  // A new app carries no active server over from the case before. It has no recording state
  // either, which the info command does without.
  app = fw::mock::MockApp::create();
  app->manage(runtime);
  // The upper-case host and the default port 443 are normalised away, so this address equals the
  // cloud's and current_is_cloud is true. The port 8443 in the next case is not the default for
  // https and stays in the origin.
  activate("https://CLOUD.pelu-med.example:443", ServerSource::Stored);
  f = invoke("desktop_connect_info", Json::object());
  EXPECT_EQ(
      wait(f).second.dump(),
      R"({"cloud":"https://cloud.pelu-med.example","current":"https://cloud.pelu-med.example","current_is_cloud":true})");

  app = fw::mock::MockApp::create();
  app->manage(runtime);
  activate("https://praxis.example:8443", ServerSource::Managed);
  f = invoke("desktop_connect_info", Json::object());
  EXPECT_EQ(
      wait(f).second.dump(),
      R"({"cloud":"https://cloud.pelu-med.example","current":"https://praxis.example:8443","current_is_cloud":false})");

  // An IPv6 server keeps its brackets, so the page can use the origin as it is.
  app = fw::mock::MockApp::create();
  app->manage(runtime);
  activate("https://[::1]:8443", ServerSource::Stored);
  f = invoke("desktop_connect_info", Json::object());
  EXPECT_EQ(
      wait(f).second.dump(),
      R"({"cloud":"https://cloud.pelu-med.example","current":"https://[::1]:8443","current_is_cloud":false})");
}

TEST_F(ConnectDispatch, CloseAsksTheConnectWindowToCloseWhenItExists) {
  auto f = invoke("desktop_connect_close", Json::object());
  EXPECT_EQ(wait(f), Answer(true, nullptr));
  // Runs what the command left for the main thread, so that a window made or closed by it would
  // show in the checks that follow.
  app->run_pending();
  EXPECT_TRUE(app->window_labels().empty());

  fw::WindowSpec spec;
  spec.label = "connect";
  ASSERT_TRUE(app->build_window(spec));
  // The handle is taken before the command, so its recorded operations can be read afterwards
  // whether or not the app still lists the window.
  auto window = app->window("connect");
  f = invoke("desktop_connect_close", Json::object());
  EXPECT_EQ(wait(f), Answer(true, nullptr));
  app->run_pending();
  EXPECT_EQ(window->operations().front(), "close");
}

}  // namespace
}  // namespace pelu::shell::testing
