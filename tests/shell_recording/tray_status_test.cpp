// The tray's capture status as the capture supervisor's listener.
#include "pelu/shell/recording/tray_status.h"

#include <gtest/gtest.h>

#include "recording_fixture.h"

namespace pelu::shell::testing {
namespace {

using platform::sim::sine;

constexpr const char* kTarget = "pelu_med_desktop_lib::tray";

class TrayStatus : public RecordingFixture {
 protected:
  // Builds the tray icon first and then connects the listener, so both are in place before a test
  // starts its first capture.
  TrayStatus() {
    auto tray = app->build_tray({.id = "main", .tooltip = "Pelu-Med"});
    EXPECT_TRUE(tray);
    supervisor().set_listener(tray_status_listener(app));
  }
  std::shared_ptr<fw::mock::MockTrayIcon> tray() { return app->mock_tray("main"); }
  void expect_capturing() {
    EXPECT_EQ(tray()->title(), std::optional<std::string>("●"));
    EXPECT_EQ(tray()->tooltip(), "Pelu-Med – App-Audio wird aufgenommen");
  }
  void expect_idle() {
    EXPECT_EQ(tray()->title(), std::nullopt);
    EXPECT_EQ(tray()->tooltip(), "Pelu-Med");
  }
  void start_teams() {
    Json args = {
        {"sourceId", "app:com.microsoft.teams2"}, {"sampleRate", 48000}, {"frameLen", 480}};
    ASSERT_TRUE(call("desktop_audio_start", args, channel).ok);
  }
  std::shared_ptr<PageChannel> channel = std::make_shared<PageChannel>();
};

TEST_F(TrayStatus, OnTheMainThreadTheChangeIsMadeAtOnce) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  expect_idle();
  start_teams();
  expect_capturing();
  ASSERT_TRUE(call("desktop_audio_stop").ok);
  expect_idle();
  // An empty queue shows that both changes were made directly and not handed over.
  EXPECT_EQ(app->run_pending(), 0);
}

TEST_F(TrayStatus, AnEndedSourceHandsTheChangeOverWithoutWaitingForTheMainThread) {
  auto teams = add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  start_teams();
  ca.remove_process(teams);
  run_process_check();
  // The auto-stop thread tells the listener and ends while the main thread (this
  // test's thread) runs nothing of its queue.
  ASSERT_TRUE(eventually([&] { return logs.any_contains("capture ended: reason=SourceEnded"); }));
  ASSERT_TRUE(eventually([&] { return !supervisor().is_active(); }));
  // The capture has ended, yet the tray still shows it: the change to idle waits in a queue that
  // nobody has run.
  expect_capturing();
  // Meanwhile the main thread starts and stops captures: the listener lock is free.
  auto chrome = add_app(4200, "com.google.Chrome", sine(1000, 0.5f));
  (void)chrome;
  Json args = {{"sourceId", "app:com.google.Chrome"}, {"sampleRate", 48000}, {"frameLen", 480}};
  ASSERT_TRUE(call("desktop_audio_start", args, std::make_shared<PageChannel>()).ok);
  expect_capturing();
  // The late change applies the newest state, not the one it was made for.
  EXPECT_GE(app->run_pending(), 1);
  // The queued change was made for the ended Teams capture, but a Chrome capture is running now.
  // Applying the value it was queued for would show idle during a capture.
  expect_capturing();
  ASSERT_TRUE(call("desktop_audio_stop").ok);
  expect_idle();
}

TEST_F(TrayStatus, FromAnotherThreadTheNewestStateWins) {
  auto listener = tray_status_listener(app);
  // Each thread is joined before the next one starts, so the order is fixed: true, then false.
  std::thread([&] { listener(true); }).join();
  std::thread([&] { listener(false); }).join();
  expect_idle();  // nothing applied yet
  app->run_pending();
  // This looks the same as before the queue ran. The next round, with true as the newest state,
  // shows that handed-over changes do get applied.
  expect_idle();
  std::thread([&] { listener(true); }).join();
  app->run_pending();
  expect_capturing();
}

TEST_F(TrayStatus, AFailingTitleStillSetsTheTooltip) {
  // Title and tooltip are set independently, and each failure is logged. Here the title fails and
  // the tooltip must still change; further down it is the other way round.
  tray()->fail_next("set_title", "no status item");
  apply_tray_status(*app, true);
  EXPECT_TRUE(logs.contains(kTarget, "tray title: no status item"));
  EXPECT_EQ(tray()->tooltip(), "Pelu-Med – App-Audio wird aufgenommen");
  tray()->fail_next("set_tooltip", "gone");
  apply_tray_status(*app, false);
  EXPECT_TRUE(logs.contains(kTarget, "tray tooltip: gone"));
  EXPECT_EQ(tray()->title(), std::nullopt);
}

TEST(TrayStatusWithoutTray, NothingHappensWithoutATrayIconOrAnApplication) {
  log::Capture logs;
  auto app = fw::mock::MockApp::create();
  apply_tray_status(*app, true);
  // No tray icon was built, so the direct call above and this listener have nothing to change and
  // log nothing.
  auto listener = tray_status_listener(app);
  listener(true);
  // This listener is made from a weak pointer, so the test's pointer can be dropped before the
  // call. The late call must then return quietly.
  std::weak_ptr<fw::App> weak = app;
  auto orphan = tray_status_listener(weak);
  app.reset();
  orphan(false);
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace pelu::shell::testing
