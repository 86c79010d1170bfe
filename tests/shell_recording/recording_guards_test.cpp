// stop_recording, the quit and reload guards with their shared dialog flag, and the
// run loop's exit paths.
#include "pelu/shell/recording/recording_guards.h"

#include <gtest/gtest.h>

#include "pelu/shell/app/run.h"
#include "pelu/shell/main_window/main_page_load.h"
#include "pelu/shell/recording/recording_listener_link.h"
#include "recording_fixture.h"

namespace pelu::shell::testing {
namespace {

using audio_capture::StopReason;
using platform::sim::sine;

// Log target of the guards' own lines. The "recording active" lines come under the plain
// pelu_med_desktop_lib target, so the tests name that one separately.
constexpr const char* kGuardTarget = "pelu_med_desktop_lib::recording_state";
constexpr const char* kTitle = "Aufnahme läuft";
constexpr const char* kQuitText =
    "Eine Aufnahme läuft noch. Wenn Sie Pelu-Med jetzt beenden, bricht die Aufnahme an dieser "
    "Stelle ab. "
    "Bitte beenden Sie zuerst die Aufnahme.";
constexpr const char* kReloadText =
    "Eine Aufnahme läuft noch. Wenn Sie die Seite jetzt neu laden, bricht die Aufnahme an dieser "
    "Stelle ab. "
    "Bitte beenden Sie zuerst die Aufnahme.";

// Stands in for dictation. The tests register it under the interface type RecordingListenerLink,
// and the count shows that one stop tells it exactly once.
class CountingLink final : public RecordingListenerLink {
 public:
  void recording_listener_gone() override { ++gone; }
  std::atomic<int> gone{0};
};

class Guards : public RecordingFixture {
 protected:
  // Returns the window if it exists and builds it otherwise, so a test can call this repeatedly.
  // After a destroy, the next call would build a new window.
  std::shared_ptr<fw::mock::MockWindow> main_window() {
    if (auto w = app->window("main")) return w;
    return std::static_pointer_cast<fw::mock::MockWindow>(
        *app->build_window({.label = "main", .content = *Url::parse("https://praxis.example/")}));
  }
  // Counts the reloads the mock window has recorded. It goes through main_window(), so asking for
  // the count creates the window when there is none.
  int reloads() {
    auto ops = main_window()->operations();
    return int(std::count(ops.begin(), ops.end(), "reload"));
  }
  // Starts a capture through the page command but leaves the recording flag alone. Capture and
  // flag are separate states, and tests that need both call recording->set(true) themselves.
  void start_capture() {
    add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
    Json args = {{"sourceId", "app:com.microsoft.teams2"}, {"sampleRate", 16000}};
    ASSERT_TRUE(call("desktop_audio_start", args, std::make_shared<PageChannel>()).ok);
  }
  // The dialogs that came up: the guards queue them for the main thread.
  std::vector<fw::mock::RecordedDialog> dialogs() {
    // The test's thread plays the main thread, so queued dialogs come up only with this call. The
    // list keeps answered dialogs too, which is why a second question is found at index 1.
    app->run_pending();
    return app->dialogs_shown();
  }
  // Hands back the event after the handler has run, so that a test can read from its prevent
  // member whether the exit was held back.
  fw::RunEvent run_event(fw::RunEvent::Kind kind, std::optional<int> code = std::nullopt) {
    fw::RunEvent e{kind, code};
    handle_run_event(app, e);
    return e;
  }
};

TEST_F(Guards, StopRecordingStopsTheCaptureClearsTheFlagAndTellsDictation) {
  auto link = std::make_shared<CountingLink>();
  app->manage<RecordingListenerLink>(link);
  start_capture();
  recording->set(true);
  stop_recording(*app, StopReason::PageUnloaded);
  EXPECT_FALSE(supervisor().is_active());
  EXPECT_FALSE(recording->is_active());
  EXPECT_TRUE(activities->live().empty());
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib", "recording active: false (PageUnloaded)"));
  EXPECT_TRUE(logs.any_contains("capture ended: reason=PageUnloaded"));
  EXPECT_EQ(link->gone, 1);
  expect_nothing_live();
}

TEST_F(Guards, StopRecordingWithoutTheFlagStillStopsAndTellsDictation) {
  auto link = std::make_shared<CountingLink>();
  app->manage<RecordingListenerLink>(link);
  start_capture();
  stop_recording(*app, StopReason::Shutdown);
  EXPECT_FALSE(supervisor().is_active());
  // The flag was never set, so clearing it changes nothing and no line is logged. The capture is
  // stopped and dictation is told all the same.
  EXPECT_FALSE(logs.any_contains("recording active"));
  EXPECT_EQ(link->gone, 1);
  // Without dictation there is nobody to tell.
  auto bare = fw::mock::MockApp::create();
  bare->manage(std::make_shared<RecordingState>());
  stop_recording(*bare, StopReason::Shutdown);
}

TEST_F(Guards, QuitWhileIdlePassesWithoutADialog) {
  // True lets the quit go on, false holds it back.
  EXPECT_TRUE(guard_quit_while_recording(*recording, *app));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(logs.any_contains("asking first"));
}

TEST_F(Guards, QuitWhileRecordingAsksAndKeepsRecordingWhenCancelled) {
  recording->set(true);
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  // The dialog comes up after the guard has returned.
  EXPECT_TRUE(app->dialogs_shown().empty());
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].confirm);
  EXPECT_EQ(shown[0].kind, fw::DialogKind::Warning);
  EXPECT_EQ(shown[0].title, kTitle);
  EXPECT_EQ(shown[0].message, kQuitText);
  EXPECT_EQ(shown[0].ok_label, "Trotzdem beenden");
  EXPECT_EQ(shown[0].cancel_label, "Weiter aufnehmen");
  EXPECT_TRUE(logs.contains(kGuardTarget, "close/quit requested while recording: asking first"));

  shown[0].answer(false);
  // A cancel has to clear this flag as well. If it stayed set, the second quit below would be
  // refused without a dialog and the user could not be asked again.
  EXPECT_FALSE(recording->prompt_open);
  EXPECT_TRUE(recording->is_active());
  EXPECT_TRUE(app->exits().empty());
  // A second quit asks again.
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  EXPECT_EQ(dialogs().size(), 2u);
}

TEST_F(Guards, ASecondQuitOrAReloadWhileTheDialogIsOpenOpensNothing) {
  main_window();
  recording->set(true);
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  // The quit guard has already claimed prompt_open, and the reload guard reads the same flag.
  // Three requests therefore give one dialog, and the blocked reload is dropped, not carried out.
  guard_reload_while_recording(*app);
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(reloads(), 0);
  EXPECT_TRUE(recording->prompt_open);
}

TEST_F(Guards, AQuitWhileTheReloadDialogIsOpenIsRefusedWithoutADialog) {
  main_window();
  recording->set(true);
  guard_reload_while_recording(*app);
  // The shared flag blocks in this direction too: the quit is refused although its own question
  // has not been shown.
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, kReloadText);
  EXPECT_EQ(shown[0].ok_label, "Trotzdem neu laden");
  EXPECT_EQ(shown[0].cancel_label, "Weiter aufnehmen");
}

TEST_F(Guards, AConfirmedQuitStopsTheCaptureAndExitsAndLaterQuitsPass) {
  main_window();
  start_capture();
  recording->set(true);
  EXPECT_FALSE(guard_quit_while_recording(*recording, *app));
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  // The answer comes on a thread of the dialog service.
  std::thread([&] { shown[0].answer(true); }).join();
  EXPECT_TRUE(logs.contains(kGuardTarget, "quit confirmed while recording"));
  EXPECT_FALSE(supervisor().is_active());
  EXPECT_TRUE(logs.any_contains("capture ended: reason=Shutdown"));
  EXPECT_EQ(app->exits(), std::vector<int>{0});
  EXPECT_TRUE(recording->quit_confirmed);
  EXPECT_FALSE(recording->prompt_open);
  // The exit request that follows passes; the reload guard still asks.
  EXPECT_TRUE(guard_quit_while_recording(*recording, *app));
  // A dialog here means that the recording flag is still set, since an idle reload would have gone
  // through at once. Confirming the quit ended the capture, and quit_confirmed opens the quit
  // guard only.
  guard_reload_while_recording(*app);
  EXPECT_EQ(dialogs().size(), 2u);
  EXPECT_EQ(reloads(), 0);
}

TEST_F(Guards, ReloadWhileIdleReloadsAtOnceWithoutALogLine) {
  main_window();
  guard_reload_while_recording(*app);
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(Guards, AConfirmedReloadReloadsAndTheLoadStartEndsTheCapture) {
  main_window();
  start_capture();
  recording->set(true);
  guard_reload_while_recording(*app);
  EXPECT_TRUE(logs.contains(kGuardTarget, "reload requested while recording: asking first"));
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  // Cancelling leaves the page alone and frees the shared flag, so the next reload request can ask
  // again.
  shown[0].answer(false);
  EXPECT_EQ(reloads(), 0);
  guard_reload_while_recording(*app);
  shown = dialogs();
  ASSERT_EQ(shown.size(), 2u);
  shown[1].answer(true);
  EXPECT_TRUE(logs.contains(kGuardTarget, "reload confirmed while recording"));
  EXPECT_EQ(reloads(), 1);
  // The confirmation itself leaves the capture to the page-load hook.
  EXPECT_TRUE(supervisor().is_active());
  Url server = *Url::parse("https://praxis.example/");
  // The recorded reload has not started a page load by itself, so the test sends the Started event
  // by hand. This is the step that ends the capture and clears the flag.
  handle_main_page_load(*app, server, server, server, fw::PageLoadEvent::Started);
  EXPECT_FALSE(supervisor().is_active());
  EXPECT_FALSE(recording->is_active());
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib", "recording active: false (PageUnloaded)"));
}

TEST_F(Guards, AReloadConfirmedAfterTheMainWindowWentDoesNothing) {
  main_window();
  recording->set(true);
  guard_reload_while_recording(*app);
  auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  // The window goes while the question is open. The test does not call reloads() afterwards,
  // because that would build a new window; it checks instead that no failed reload is logged.
  ASSERT_TRUE(main_window()->destroy());
  shown[0].answer(true);
  EXPECT_TRUE(logs.contains(kGuardTarget, "reload confirmed while recording"));
  EXPECT_FALSE(logs.any_contains("reload failed"));
}

TEST_F(Guards, AFailingReloadIsLogged) {
  // Arms a failure for the next reload call; its text has to turn up in the log line.
  main_window()->fail_next("reload", "page crashed");
  reload_main_window(*app);
  EXPECT_TRUE(logs.contains(kGuardTarget, "reload failed: page crashed"));
}

TEST_F(Guards, TheExitRequestPassesTheGuardAndARestartAlwaysGoesAhead) {
  EXPECT_FALSE(run_event(fw::RunEvent::Kind::ExitRequested).prevent->prevented());
  recording->set(true);
  EXPECT_TRUE(run_event(fw::RunEvent::Kind::ExitRequested).prevent->prevented());
  EXPECT_EQ(dialogs().size(), 1u);
  // The guard is asked for a restart too (the dialog is open: no second one).
  EXPECT_FALSE(
      run_event(fw::RunEvent::Kind::ExitRequested, fw::kRestartExitCode).prevent->prevented());
  EXPECT_EQ(dialogs().size(), 1u);
  // An ordinary exit code is held back while the dialog is open; the restart code above was let
  // through in the same state.
  EXPECT_TRUE(run_event(fw::RunEvent::Kind::ExitRequested, 0).prevent->prevented());
}

TEST_F(Guards, TheExitEndsTheCaptureAndTheKeepAwake) {
  start_capture();
  recording->set(true);
  // Exit, unlike ExitRequested, asks nothing here: it stops the capture and clears the flag
  // directly.
  run_event(fw::RunEvent::Kind::Exit);
  EXPECT_FALSE(supervisor().is_active());
  EXPECT_FALSE(recording->is_active());
  EXPECT_TRUE(activities->live().empty());
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib", "recording active: false (Shutdown)"));
  expect_nothing_live();
}

TEST_F(Guards, AStartedLoadOfTheMainPageEndsTheCapture) {
  start_capture();
  Url server = *Url::parse("https://praxis.example/");
  handle_main_page_load(*app, server, server, *Url::parse("https://elsewhere.example/"),
                        fw::PageLoadEvent::Finished);
  // Finished leaves the capture running, and the same addresses with Started end it. The loaded
  // page is on another host than the server, so a load that leaves the server stops the capture
  // too.
  EXPECT_TRUE(supervisor().is_active());
  handle_main_page_load(*app, server, server, *Url::parse("https://elsewhere.example/"),
                        fw::PageLoadEvent::Started);
  EXPECT_FALSE(supervisor().is_active());
  EXPECT_TRUE(logs.any_contains("capture ended: reason=PageUnloaded"));
}

}  // namespace
}  // namespace pelu::shell::testing
