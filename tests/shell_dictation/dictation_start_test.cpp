// Dictation's start in the setup and its part of the exit, on the mock runtime.

#include "pelu/shell/dictation/dictation_start.h"

#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/shell/dictation/dictation_system.h"
#include "pelu/shell/main_window/login_round_trip.h"
#include "pelu/shell/recording/recording_listener_link.h"
#include "pelu/test/eventually.h"
#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

class DictationStartTest : public ::testing::Test {
 protected:
  // The settings live in the mock application's own fresh folder, which goes with it.
  DictationStartTest() {
    server.server_url = *Url::parse("https://praxis.example/");
    server.auth_url = *Url::parse("https://login.praxis.example/");
  }
  ~DictationStartTest() override { end(); }

  // Ends the supervisor as the exit path does and waits until it is gone.
  void end() {
    auto handle = app->try_state<DictationHandle>();
    if (!handle) return;
    dictation_exit(*app);
    EXPECT_TRUE(test::eventually([&] { return !handle->sender.send(msg::PasteLast{}); }));
  }

  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  shell::ActiveServer server;
  LogCapture logs;
};

TEST_F(DictationStartTest, TheStoredSwitchDecidesEnabledAndChosen) {
  struct Case {
    std::optional<Json> stored;
    bool store_fails;
    bool enabled;
    bool chosen;
  };
  const Case cases[] = {
      {Json(false), false, false, true},  {Json(true), false, true, true},
      {std::nullopt, false, true, false}, {Json("yes"), false, true, false},
      {std::nullopt, true, false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto probe = fw::mock::MockApp::create();
    probe->mutable_paths().data_dir = app->paths().data_dir / std::to_string(index++);
    std::filesystem::create_directories(probe->paths().data_dir);
    if (c.store_fails) {
      probe->fail_store("the settings cannot be read");
    } else {
      auto store = probe->store("settings.json");
      ASSERT_TRUE(store);
      if (c.stored) {
        (*store)->set("dictation_enabled", *c.stored);
      } else {
        (*store)->erase("dictation_enabled");
      }
    }
    const StoredSwitch read = read_dictation_switch(*probe);
    EXPECT_EQ(read.enabled, c.enabled);
    EXPECT_EQ(read.chosen, c.chosen);
  }
}

TEST_F(DictationStartTest, RegistersTheHandleAndItsViewsStartsTheSupervisorAndSendsEnabled) {
  auto store = app->store("settings.json");
  ASSERT_TRUE(store);
  (*store)->set("dictation_enabled", false);
  ASSERT_TRUE(start_dictation(app, server));
  auto handle = app->try_state<DictationHandle>();
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->shared->enabled);
  EXPECT_TRUE(handle->shared->chosen);
  EXPECT_EQ(handle->shared->page_status, 2);
  EXPECT_TRUE(logs.has("dictation: enabled=false chosen=true"));
  // Without an insert worker the requests wait in their queue.
  EXPECT_TRUE(app->try_state<PendingInsertRequests>());
  // The main window's sign-in round trip, through the shared flag.
  auto trip = app->try_state<shell::LoginRoundTrip>();
  ASSERT_TRUE(trip);
  EXPECT_FALSE(trip->take());
  trip->mark();
  EXPECT_TRUE(handle->shared->login_round_trip);
  EXPECT_TRUE(trip->take());
  EXPECT_FALSE(handle->shared->login_round_trip);
  ASSERT_TRUE(app->try_state<shell::RecordingListenerLink>());
}

TEST_F(DictationStartTest, TheSupervisorHandlesMessagesOnItsThreadAndTheExitWipesTheTexts) {
  ASSERT_TRUE(start_dictation(app, server));
  auto handle = app->try_state<DictationHandle>();
  auto pending = app->try_state<PendingInsertRequests>();
  handle->shared->enabled = true;
  handle->shared->chosen = true;
  auto page = std::make_shared<fw::mock::RecordingChannel>();
  handle->send(msg::Listen{false, fw::Channel(1, page)});
  handle->send(msg::Status{PageStatus::Ready, false, Texts{}});
  handle->send(msg::RestoreOriginal{});
  // The restore request reaches the insert queue: the supervisor works.
  std::optional<InsertRequest> request;
  ASSERT_TRUE(
      test::eventually([&] { return (request = pending->receiver.try_receive()).has_value(); }));
  EXPECT_EQ(*request, InsertRequest::restore_original());
  app->try_state<shell::RecordingListenerLink>()->recording_listener_gone();
  handle->shared->last_text.with([](HeldText& t) { replace_text(t, "Diktat"); });
  handle->shared->restore.with([](RestoreRecord& r) { r.replaced.emplace("Wort"); });
  end();
  EXPECT_TRUE(handle->shared->shutting_down);
  EXPECT_FALSE(handle->shared->last_text.with([](HeldText& t) { return t.has_value(); }));
  EXPECT_FALSE(
      handle->shared->restore.with([](RestoreRecord& r) { return r.replaced.has_value(); }));
  // The insert channel closed with the supervisor.
  EXPECT_TRUE(test::eventually([&] { return pending->receiver.closed(); }));
}

TEST(DictationExitTest, WithoutDictationTheExitDoesNothing) {
  auto app = fw::mock::MockApp::create();
  dictation_exit(*app);
  EXPECT_FALSE(app->try_state<DictationHandle>());
}

// The key watcher starts with dictation, sends its chords to the supervisor and
// has ended (its tap released) once the application has stopped, so that the
// platform's services may go after it.
TEST_F(DictationStartTest, TheKeyWatcherRunsWithDictationAndHasEndedWhenTheAppStops) {
  platform::sim::SimKeyboard keyboard;
  keyboard.set_accessibility_trusted(true);
  DictationPlatform platform;
  platform.trust = &keyboard;
  platform.cg_events = &keyboard;
  app->manage(std::make_shared<DictationSystem>(dictation_system(platform)));
  ASSERT_TRUE(start_dictation(app, server));
  auto handle = app->try_state<DictationHandle>();
  ASSERT_TRUE(handle);
  handle->shared->armed = true;
  keyboard.press(63);  // Fn
  EXPECT_TRUE(test::eventually([&] { return keyboard.live_taps() == 1; }));
  app->stop();
  EXPECT_TRUE(handle->shared->shutting_down.load());
  EXPECT_EQ(keyboard.live_taps(), 0u);
}

}  // namespace
}  // namespace pelu::dictation::testing

namespace pelu::dictation::testing {
namespace {

TEST_F(DictationStartTest, TheWindowSideGetsTheShortcutSideAndTheSupervisorBoth) {
  auto calls = std::make_shared<CallLog>();
  auto system = std::make_shared<DictationSystem>();
  std::shared_ptr<DictationShortcuts> made_shortcuts;
  std::shared_ptr<DictationShortcuts> given_to_ui;
  system->make_shortcuts = [&](const DictationParts&) {
    made_shortcuts = std::make_shared<FakeShortcuts>(calls);
    return made_shortcuts;
  };
  system->make_ui = [&](const DictationParts& parts) -> std::shared_ptr<DictationUi> {
    given_to_ui = parts.shortcuts;
    EXPECT_EQ(parts.server_url.str(), "https://praxis.example/");
    return std::make_shared<FakeUi>(calls, parts.handle.shared);
  };
  app->manage(system);
  ASSERT_TRUE(start_dictation(app, server));
  EXPECT_NE(made_shortcuts, nullptr);
  EXPECT_EQ(given_to_ui, made_shortcuts);
  // The first message, Enabled, reaches the window side on the supervisor thread.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(calls->mutex);
    return std::find(calls->calls.begin(), calls->calls.end(), "open_dictation_windows") !=
           calls->calls.end();
  }));
}

}  // namespace
}  // namespace pelu::dictation::testing
