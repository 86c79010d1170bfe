#pragma once
// A mock application with the recording state, and helpers to run the connect
// command on it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/connect/connect.h"
#include "pelu/shell/connect/connect_runtime.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell::testing {

// Short enough that the tests of servers that never answer end soon, long enough
// for a loopback TLS handshake on a loaded machine.
inline const ProbeOptions kTestProbeOptions{std::chrono::milliseconds(2000),
                                            std::chrono::milliseconds(3000)};

inline ConnectTarget custom(std::string address) {
  return {ConnectTarget::Kind::Custom, std::move(address)};
}
inline ConnectTarget cloud() { return {ConnectTarget::Kind::Cloud, {}}; }

class ConnectFixture : public ::testing::Test {
 protected:
  ConnectFixture() { app->manage(recording); }
  // Work left for the main thread runs, as the event loop runs it before the
  // program ends; left queued it would hold the application for ever.
  ~ConnectFixture() override { app->run_pending(); }

  void activate(const std::string& url, ServerSource source) {
    auto pair = validate_server_url(url);
    ASSERT_TRUE(pair) << pair.error();
    app->manage(
        std::make_shared<ActiveServer>(ActiveServer{pair->server_url, pair->auth_url, source}));
  }

  std::expected<ConnectOutcome, ConnectError> connect(const ConnectTarget& target) {
    return desktop_connect(*app, target, kTestProbeOptions, std::make_shared<ProbeCancel>());
  }

  std::optional<Json> stored_server() {
    auto store = app->store(std::string(kSettingsFile));
    if (!store) return std::nullopt;
    return (*store)->get("server_url");
  }

  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  std::shared_ptr<RecordingState> recording = std::make_shared<RecordingState>();
};

}  // namespace pelu::shell::testing
