// The call watcher's loop on the mock application, tick by tick.
#include <gtest/gtest.h>

#include <thread>

#include "calls_fixture.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/shell/calls/call_prompt.h"

namespace pelu::shell {
namespace {

using audio_capture::AppKind;
using testing::Gate;
using testing::InputApps;
using testing::SteppedClock;

constexpr const char* kTarget = "pelu_med_desktop_lib::call_watch";

struct CallWatchLoop : ::testing::Test {
  std::shared_ptr<InputApps> input = std::make_shared<InputApps>();
  std::shared_ptr<Gate> autoclose = std::make_shared<Gate>();
  std::shared_ptr<fw::mock::MockApp> app = testing::call_watch_app(input, autoclose);
  std::shared_ptr<CallWatch> watch = app->try_state<CallWatch>();
  SteppedClock clock;
  std::thread loop;
  log::Capture logs;

  void start() {
    loop = std::thread([this, weak = std::weak_ptr<fw::App>(app)] {
      call_watch_loop(weak, clock);
      clock.mark_ended();
    });
  }
  // A tick, then the main thread's share of it (the probe, opening a panel, the
  // panel's glass).
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(clock.begin_step());
      // The loop's window questions (the focus, a close) wait for the main thread.
      ASSERT_TRUE(app->pump_until([&] { return clock.tick_done(); }));
      ASSERT_FALSE(clock.ended());
      app->run_pending();
    }
  }
  std::shared_ptr<fw::mock::MockWindow> panel() { return app->window(kCallPromptLabel); }
  int detections(const std::string& name) {
    int n = 0;
    for (const auto& r : logs.records())
      n += r.target == kTarget && r.message == "call detected: app=" + name;
    return n;
  }
  std::shared_ptr<fw::mock::MockWindow> background_main_window() {
    fw::WindowSpec spec;
    spec.label = "main";
    spec.content = *Url::parse("https://praxis.example/");
    EXPECT_TRUE(app->build_window(spec));
    auto main = app->window("main");
    main->set_focused(false);
    return main;
  }
  void TearDown() override {
    clock.stop();
    if (loop.joinable()) loop.join();
    // The auto-close threads of the panels stay parked.
  }
};

TEST_F(CallWatchLoop, TeamsInTheBackgroundPromptsOnceThreeWholeSecondsAfterFirstSeen) {
  background_main_window();
  start();
  tick();
  input->set({AppKind::Teams});
  tick();  // first seen
  tick(2);
  EXPECT_FALSE(panel());
  tick();  // three seconds later
  ASSERT_TRUE(panel());
  EXPECT_EQ(std::get<fw::WindowSpec::LocalPage>(panel()->spec().content).path,
            "call-prompt.html?app=teams");
  EXPECT_TRUE(logs.contains(kTarget, "call detected: app=teams"));
  EXPECT_EQ(watch->current_app(), static_cast<std::uint8_t>(AppKind::Teams));
  EXPECT_EQ(watch->prompt_generation.load(), 1u);
  tick(30);
  EXPECT_EQ(detections("teams"), 1);
  EXPECT_EQ(watch->prompt_generation.load(), 1u);
}

TEST_F(CallWatchLoop, APanelClosesOnceItsCallIsOffTheMicrophoneForTenSeconds) {
  start();
  input->set({AppKind::Zoom});
  tick(4);
  ASSERT_TRUE(panel());
  auto first = panel();
  input->set({});
  tick(9);
  EXPECT_FALSE(first->destroyed());
  tick();
  EXPECT_TRUE(first->destroyed());
  EXPECT_FALSE(panel());
  // A later start is a new sighting with a prompt of its own.
  input->set({AppKind::Zoom});
  tick(4);
  ASSERT_TRUE(panel());
  EXPECT_EQ(detections("zoom"), 2);
  EXPECT_EQ(watch->prompt_generation.load(), 2u);
}

TEST_F(CallWatchLoop, RecordingClosesThePanelAtEveryTickAndSuppressesTheCallForItsLife) {
  start();
  input->set({AppKind::Webex});
  tick(4);
  ASSERT_TRUE(panel());
  app->try_state<RecordingState>()->set(true);
  tick();
  EXPECT_FALSE(panel());
  input->set({AppKind::Teams});
  tick(5);
  EXPECT_FALSE(panel());
  app->try_state<RecordingState>()->set(false);
  tick(20);
  EXPECT_FALSE(panel());
  EXPECT_EQ(detections("teams"), 0);
}

TEST_F(CallWatchLoop, AFocusedMainWindowDefersThePromptToTheFirstTickWithoutFocus) {
  auto main = background_main_window();
  main->set_focused(true);
  start();
  input->set({AppKind::Teams});
  tick(10);
  EXPECT_FALSE(panel());
  main->set_focused(false);
  tick();
  EXPECT_TRUE(panel());
  EXPECT_EQ(detections("teams"), 1);
}

TEST_F(CallWatchLoop, AFailedFocusQueryCountsAsNotFocused) {
  auto main = background_main_window();
  main->set_focused(true);
  start();
  input->set({AppKind::Teams});
  tick(3);
  main->fail_next("is_focused", "main thread did not answer in time");
  tick();
  EXPECT_TRUE(panel());
}

TEST_F(CallWatchLoop, SwitchedOffTheTableIsFrozenAndStaleSightingsExpireWhenSwitchedOn) {
  start();
  input->set({AppKind::Chrome});
  tick(4);
  ASSERT_TRUE(panel());
  auto first = panel();
  watch->enabled = false;
  const int calls = input->call_count();
  input->set({});
  tick(30);
  EXPECT_EQ(input->call_count(), calls) << "no enumeration while switched off";
  EXPECT_FALSE(first->destroyed()) << "no expiry while switched off";
  input->set({AppKind::Edge});
  tick(5);
  EXPECT_EQ(detections("edge"), 0);
  watch->enabled = true;
  input->set({});
  tick();
  EXPECT_TRUE(first->destroyed()) << "the stale sighting expired at the first tick";
}

TEST_F(CallWatchLoop, AFailedEnumerationSkipsTheWholeTick) {
  start();
  input->set({AppKind::Teams});
  tick(4);
  ASSERT_TRUE(panel());
  input->set_fails(true);
  tick(20);
  EXPECT_TRUE(panel()) << "no expiry without an enumeration";
  input->set_fails(false);
  input->set({});
  tick();
  EXPECT_FALSE(panel());
}

TEST_F(CallWatchLoop, SafariIsSkippedWhileTheMainPageUsesTheMicrophone) {
  auto main = background_main_window();
  main->set_microphone_capture_state(fw::MediaCaptureState::Muted);
  start();
  input->set({AppKind::Safari});
  tick(10);
  EXPECT_TRUE(watch->page_mic_active->load());
  EXPECT_FALSE(panel());
  // The page stops; the probe of one tick is read by the next.
  main->set_microphone_capture_state(fw::MediaCaptureState::None);
  tick(5);
  EXPECT_FALSE(watch->page_mic_active->load());
  EXPECT_TRUE(panel());
  EXPECT_EQ(detections("safari"), 1);
}

TEST_F(CallWatchLoop, FirefoxNeverPrompts) {
  start();
  input->set({AppKind::Firefox});
  tick(30);
  EXPECT_FALSE(panel());
}

TEST_F(CallWatchLoop, HoldsTheApplicationWeaklyAndEndsWhenItIsGone) {
  start();
  input->set({AppKind::Teams});
  tick(2);
  std::weak_ptr<fw::App> weak = app;
  watch.reset();
  app.reset();
  EXPECT_TRUE(weak.expired()) << "only the test held the application between ticks";
  EXPECT_FALSE(clock.step()) << "the loop ends at its next tick";
  loop.join();
}

TEST_F(CallWatchLoop, EndsWhenItsClockStops) {
  start();
  tick();
  clock.stop();
  EXPECT_TRUE(clock.wait_ended());
  loop.join();
}

// The watcher over the simulated CoreAudio: the real enumeration and the
// macOS 14.2 rule.
struct CallWatchOverSimulatedMac : CallWatchLoop {
  platform::sim::SimCoreAudio coreaudio;
  platform::sim::SimOsVersion os{{15, 4, 0}};

  void use_simulated_mac() {
    // The services of the fixture are replaced by the real ones on the simulation.
    auto fresh = fw::mock::MockApp::create();
    fresh->manage(std::make_shared<CallWatch>(true));
    fresh->manage(std::make_shared<RecordingState>());
    auto services = call_watch_services(coreaudio, os);
    services.autoclose_wait = [gate = autoclose](std::chrono::seconds) { gate->wait(); };
    fresh->manage(std::make_shared<CallWatchServices>(std::move(services)));
    app = fresh;
    watch = app->try_state<CallWatch>();
  }
};

TEST_F(CallWatchOverSimulatedMac, AZoomThatStartsUsingTheMicrophoneOpensThePanel) {
  use_simulated_mac();
  auto zoom = coreaudio.add_process({.pid = 4711, .bundle_id = "us.zoom.xos"});
  start();
  tick(3);
  EXPECT_FALSE(panel());
  coreaudio.set_running_input(zoom, true);
  tick(4);
  ASSERT_TRUE(panel());
  EXPECT_EQ(std::get<fw::WindowSpec::LocalPage>(panel()->spec().content).path,
            "call-prompt.html?app=zoom");
}

TEST_F(CallWatchOverSimulatedMac, BelowMacOS142NothingIsEverDetected) {
  os.set({14, 1, 0});
  use_simulated_mac();
  coreaudio.add_process({.pid = 4711, .bundle_id = "com.microsoft.teams2", .running_input = true});
  start();
  tick(20);
  EXPECT_FALSE(panel());
  EXPECT_EQ(detections("teams"), 0);
}

}  // namespace
}  // namespace pelu::shell
