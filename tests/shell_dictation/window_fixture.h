/*
 * Connects simulated platform services to a mock app, so that window code finds them as it would
 * find the real ones. Some of the simulations share state: the workspace works on the simulated
 * desktop and the prompt on the keyboard. A test changes the world, calls the window code on the
 * app and reads the result from either.
 */
#pragma once
// What the tests of dictation's windows, notices and commands share: the mock
// runtime with the simulated services of dictation's desktop registered.

#include <gtest/gtest.h>

#include <memory>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/platform/sim/sim_activities.h"
#include "pelu/platform/sim/sim_avfoundation.h"
#include "pelu/platform/sim/sim_desktop.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/platform/sim/sim_preferences.h"
#include "pelu/platform/sim/sim_workspace.h"
#include "pelu/shell/dictation/dictation_desktop.h"
#include "supervisor_fixture.h"

namespace pelu::shell::testing {

struct DesktopWorld {
  platform::sim::SimKeyboard keyboard;
  platform::sim::SimDesktop desktop;
  platform::sim::SimWorkspace workspace{desktop};
  platform::sim::SimPreferences preferences;
  platform::sim::SimAccessibilityPrompt prompt{keyboard};
  platform::sim::SimActivities activities;
  platform::sim::SimAVFoundation avfoundation;

  // The pointers lead into this object, so it must outlive the returned value.
  DictationDesktop services(int own_pid = 4242) {
    DictationDesktop d;
    d.workspace = &workspace;
    d.preferences = &preferences;
    d.trust = &keyboard;
    d.events = &keyboard;
    d.prompt = &prompt;
    d.activities = &activities;
    d.avfoundation = &avfoundation;
    d.own_pid = [own_pid] { return own_pid; };
    return d;
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { app->manage(std::make_shared<DictationDesktop>(world.services())); }
  void TearDown() override { app->stop(); }

  // Declared before app and therefore destroyed after it, as the app's DictationDesktop points in
  // here.
  DesktopWorld world;
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  dictation::testing::LogCapture logs;
};

}  // namespace pelu::shell::testing
