/*
 * Builds a mock application in a known state and looks up its live tray items. app_with_server
 * registers ActiveServer, RecordingState and CallWatch first and builds the tray last, from that
 * state; passing false for build lets a test change the state in between. The lookups go through
 * kTrayId, so checked needs a built tray that contains the id.
 */
#pragma once
// An application on the mock runtime with a chosen server, the recording state,
// CallWatch and the tray, as the setup leaves them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/shell/server/server.h"
#include "pelu/shell/tray_menus/tray_menu.h"

namespace pelu::shell::test {

inline std::shared_ptr<fw::mock::MockApp> app_with_server(ServerSource source,
                                                          const std::string& server,
                                                          bool build = true) {
  auto app = fw::mock::MockApp::create();
  // Goes through the same validation as a real address, which also yields the matching auth_url.
  auto pair = validate_server_url(server);
  EXPECT_TRUE(pair) << server;
  app->manage(
      std::make_shared<ActiveServer>(ActiveServer{pair->server_url, pair->auth_url, source}));
  app->manage(std::make_shared<RecordingState>());
  register_call_watch(*app);
  if (build) {
    auto built = build_tray(app);
    EXPECT_TRUE(built) << (built ? "" : built.error());
  }
  return app;
}

inline fw::MenuItemPtr tray_item(fw::mock::MockApp& app, const std::string& id) {
  auto tray = app.tray(kTrayId);
  return tray ? tray->item(id) : nullptr;
}

inline bool checked(fw::mock::MockApp& app, const std::string& id) {
  return tray_item(app, id)->is_checked();
}

}  // namespace pelu::shell::test
