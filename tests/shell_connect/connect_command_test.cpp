// The connect command against real loopback servers.

#include <gtest/gtest.h>

#include <fstream>

#include "connect_fixture.h"
#include "loopback_servers.h"
#include "pelu/framework/events.h"
#include "pelu/log/log.h"

namespace pelu::shell::testing {
namespace {

constexpr std::string_view kConnectTarget = "pelu_med_desktop_lib::connect";

using ConnectCommand = ConnectFixture;

TEST_F(ConnectCommand, AddressesThatAreNoServerAnswerAtOnceWithoutALogLine) {
  struct Case {
    const char* address;
    ConnectError code;
  } cases[] = {
      {"", ConnectError::Empty},
      {"   \t ", ConnectError::Empty},
      {"http://praxis.example", ConnectError::NotHttps},
      {"ftp://praxis.example", ConnectError::NotHttps},
      {"https://arzt:geheim@praxis.example", ConnectError::Invalid},
      {"https://", ConnectError::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    pelu::log::Capture log;
    auto r = connect(custom(c.address));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.code);
    EXPECT_TRUE(log.records().empty());
  }
  EXPECT_FALSE(stored_server());
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ConnectCommand, AnswersThatAreNoPeluServerGiveNotPelu) {
  LoopbackServer server;
  struct Case {
    const char* what;
    int status;
    const char* body;
  } cases[] = {
      {"not found", 404, R"({"onprem_mode":false})"},
      {"server error", 500, R"({"onprem_mode":false})"},
      {"not JSON", 200, "<html>Willkommen</html>"},
      {"an array", 200, R"([{"onprem_mode":false}])"},
      {"no key", 200, R"({"status":"ok"})"},
      {"a text for the flag", 200, R"({"onprem_mode":"true"})"},
      {"a number for the flag", 200, R"({"onprem_mode":1})"},
      {"empty body", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer(c.status, c.body);
    pelu::log::Capture log;
    auto r = connect(custom(server.origin()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ConnectError::NotPelu);
    EXPECT_TRUE(log.contains(kConnectTarget, "server check failed: not_pelu"));
  }
  EXPECT_FALSE(stored_server());
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ConnectCommand, ARedirectIsNotFollowed) {
  LoopbackServer target;
  LoopbackServer server;
  server.redirect_to(target.origin() + "/api/health/providers");
  auto r = connect(custom(server.origin()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::NotPelu);
  EXPECT_TRUE(target.requests().empty());
}

TEST_F(ConnectCommand, ProbeIsOneGetOfTheHealthPathWithTheUserAgent) {
  LoopbackServer server;
  // Path, query and letter case of what was typed do not matter.
  auto r =
      connect(custom("HTTP://LOCALHOST:" + std::to_string(server.port()) + "/praxis/start?x=1"));
  ASSERT_TRUE(r);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/health/providers");
  EXPECT_EQ(seen[0].user_agent, "Pelu-Med-Desktop/0.12.0");
}

TEST_F(ConnectCommand, FirstStartStoresTheOriginAndRestarts) {
  LoopbackServer server;
  for (const char* body : {R"({"onprem_mode":false})", R"({"onprem_mode":true,"providers":[]})"}) {
    SCOPED_TRACE(body);
    server.answer(200, body);
    pelu::log::Capture log;
    auto r = connect(custom(" " + server.origin() + "/ "));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ConnectOutcome::Restarting);
    const bool onprem = std::string_view(body).find("true") != std::string_view::npos;
    EXPECT_TRUE(log.contains(
        kConnectTarget,
        std::string("server check passed: host 127.0.0.1 onprem=") + (onprem ? "true" : "false")));
    EXPECT_TRUE(log.contains(kConnectTarget, "server chosen: host 127.0.0.1, restarting"));
  }
  EXPECT_EQ(stored_server(), Json(server.origin()));
  auto on_disk = Json::parse(std::ifstream(app->paths().data_dir / "settings.json"));
  EXPECT_EQ(on_disk["server_url"], server.origin());
  EXPECT_EQ(app->exits(), (std::vector<int>{fw::kRestartExitCode, fw::kRestartExitCode}));
}

TEST_F(ConnectCommand, FailuresOnTheWayAreClassified) {
  SilentListener silent;
  TestCertificate self_signed(-1, 30);
  TestCertificate expired(-30, -1);
  LoopbackServer untrusted(self_signed);
  LoopbackServer outdated(expired);
  struct Case {
    std::string what, address;
    ConnectError code;
  } cases[] = {
      {"host that does not resolve", "praxis.invalid", ConnectError::Unreachable},
      {"closed port", "http://127.0.0.1:" + std::to_string(closed_port()),
       ConnectError::Unreachable},
      {"no answer after connecting", "http://127.0.0.1:" + std::to_string(silent.port()),
       ConnectError::Timeout},
      {"TLS handshake never ends", "https://127.0.0.1:" + std::to_string(silent.port()),
       ConnectError::Timeout},
      {"self-signed certificate", untrusted.origin(), ConnectError::Certificate},
      {"expired certificate", outdated.origin(), ConnectError::Certificate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pelu::log::Capture log;
    auto r = connect(custom(c.address));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.code);
    EXPECT_TRUE(log.contains(kConnectTarget,
                             "server check failed: " + std::string(connect_error_code(c.code))));
  }
  // The certificate was refused before any request was made.
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_TRUE(outdated.requests().empty());
  EXPECT_FALSE(stored_server());
}

TEST_F(ConnectCommand, AnIpv6ServerIsProbedOnItsAddress) {
  // The test certificate is not trusted: the answer `certificate` shows that the
  // probe reached the TLS server listening on [::1] and nothing else.
  TestCertificate self_signed(-1, 30);
  LoopbackServer v6(self_signed, "::1");
  ASSERT_EQ(v6.origin(), "https://[::1]:" + std::to_string(v6.port()));
  for (const std::string& typed : {v6.origin(), "[::1]:" + std::to_string(v6.port()) + "/praxis"}) {
    SCOPED_TRACE(typed);
    pelu::log::Capture log;
    auto r = connect(custom(typed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ConnectError::Certificate);
    EXPECT_TRUE(log.contains(kConnectTarget, "server check failed: certificate"));
  }
  EXPECT_FALSE(stored_server());
}

TEST_F(ConnectCommand, TheCloudServerIsProbedOnItsBuiltInOrigin) {
  // The probe goes through the system's proxy: a loopback proxy that refuses
  // every request sees which origin the cloud target was probed on.
  RefusingProxy proxy;
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  pelu::log::Capture log;
  auto r = connect(cloud());
  ::unsetenv("https_proxy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::Unreachable);
  EXPECT_TRUE(log.contains(kConnectTarget, "server check failed: unreachable"));
  EXPECT_EQ(proxy.request_lines(),
            std::vector<std::string>{"CONNECT cloud.pelu-med.example:443 HTTP/1.1"});
  EXPECT_FALSE(stored_server());
}

TEST_F(ConnectCommand, ServerNotChosenByTheUserRefusesEveryTarget) {
  LoopbackServer server;
  for (ServerSource source : {ServerSource::Managed, ServerSource::CommandLine}) {
    auto fresh = fw::mock::MockApp::create();
    std::swap(app, fresh);
    app->manage(recording);
    activate("https://praxis.example", source);
    recording->set(true);
    for (const auto& target : {cloud(), custom(""), custom("ftp://x"), custom(server.origin())}) {
      auto r = connect(target);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ConnectError::Managed);
    }
    recording->set(false);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectCommand, RecordingBeforeTheProbeRefusesWithoutProbing) {
  LoopbackServer server;
  recording->set(true);
  auto r = connect(custom(""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::RecordingActive);
  r = connect(custom(server.origin()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::RecordingActive);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectCommand, RecordingThatStartsDuringTheProbeRefusesAfterAPassedCheck) {
  LoopbackServer server;
  server.before_answer([this] { recording->set(true); });
  pelu::log::Capture log;
  auto r = connect(custom(server.origin()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::RecordingActive);
  EXPECT_TRUE(log.contains(kConnectTarget, "server check passed: host 127.0.0.1 onprem=false"));
  EXPECT_EQ(log.records().size(), 1u);
  EXPECT_FALSE(stored_server());
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ConnectCommand, ChoosingTheActiveServerOnlyClosesTheConnectWindow) {
  LoopbackServer server;
  activate(server.origin(), ServerSource::Stored);
  fw::WindowSpec spec;
  spec.label = "connect";
  ASSERT_TRUE(app->build_window(spec));
  auto r = connect(custom("HTTP://Localhost:" + std::to_string(server.port()) + "/Praxis"));
  // localhost and 127.0.0.1 are different hosts: that is another server.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ConnectOutcome::Restarting);
  app = fw::mock::MockApp::create();
  app->manage(recording);
  activate(server.origin(), ServerSource::Stored);
  ASSERT_TRUE(app->build_window(spec));
  auto window = app->window("connect");
  r = connect(custom("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/Praxis?a=b"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ConnectOutcome::Unchanged);
  EXPECT_TRUE(window->operations().empty());
  app->run_pending();
  EXPECT_EQ(window->operations().front(), "close");
  EXPECT_FALSE(stored_server());
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ConnectCommand, AStoreThatFailsGivesStoreFailed) {
  LoopbackServer server;
  app->fail_store("disk full");
  pelu::log::Capture log;
  auto r = connect(custom(server.origin()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnectError::StoreFailed);
  EXPECT_TRUE(log.contains(kConnectTarget, "server check passed: host 127.0.0.1 onprem=false"));
  EXPECT_TRUE(log.contains(kConnectTarget, "storing the server failed: disk full"));
  EXPECT_TRUE(app->exits().empty());
}

TEST_F(ConnectCommand, ACancelledProbeEndsWithoutAnEffect) {
  SilentListener silent;
  auto cancel = std::make_shared<ProbeCancel>();
  cancel->cancel();
  pelu::log::Capture log;
  auto r = desktop_connect(*app, custom("http://127.0.0.1:" + std::to_string(silent.port())),
                           kTestProbeOptions, cancel);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ConnectOutcome::Cancelled);
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(stored_server());
}

TEST(ClassifyProbeError, TimeoutFirstThenCertificateOrTrustInAnyCauseElseUnreachable) {
  struct Case {
    ProbeError error;
    ConnectError code;
  } cases[] = {
      {{true, {"The certificate has expired"}}, ConnectError::Timeout},
      {{false, {"SSL handshake failed", "The CERTIFICATE is self-signed, and untrusted"}},
       ConnectError::Certificate},
      {{false, {"peer not TRUSTED"}}, ConnectError::Certificate},
      {{false, {"Connection refused"}}, ConnectError::Unreachable},
      {{false, {}}, ConnectError::Unreachable},
      // Only ASCII capitals are folded.
      {{false, {"Zertifikat ungültig"}}, ConnectError::Unreachable},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_probe_error(c.error), c.code);
}

}  // namespace
}  // namespace pelu::shell::testing
