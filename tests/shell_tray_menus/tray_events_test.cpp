// What the tray's items do: the server switch with its dialogs and restart, the
// call-prompt switch, show, quit and the connect window.
#include "pelu/shell/tray_menus/tray_events.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "pelu/log/log.h"
#include "pelu/shell/connect/connect_window.h"
#include "pelu/test/temp_dir.h"
#include "tray_fixture.h"

namespace pelu::shell {
namespace {

using test::app_with_server;
using test::checked;

// Reads through the app's settings store rather than the file. An empty optional means the key
// holds no value, which the tests below take as proof that a refused or cancelled switch wrote
// nothing.
std::optional<Json> stored(fw::mock::MockApp& app, const std::string& key) {
  auto store = settings_store_builder(app);
  EXPECT_TRUE(store);
  return (*store)->get(key);
}

// The value as a fresh reader of the file sees it (the next start).
Json on_disk(fw::mock::MockApp& app) {
  // The store is asked only for its path; the value comes from parsing the file itself. A value
  // that was set but not yet saved would therefore not show up here.
  auto store = settings_store_builder(app);
  std::ifstream in((*store)->path());
  return Json::parse(in);
}

// Changes the same RecordingState the handlers consult, so it can be flipped between a click and
// the answer to its dialog. The state has to be managed by the app beforehand, which
// app_with_server does.
void set_recording(fw::mock::MockApp& app, bool on) { app.try_state<RecordingState>()->set(on); }

TEST(ServerSwitch, ConfirmationDialogStoresTheTestOriginAndRestarts) {
  pelu::log::Capture logs;
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  // The click's mark is undone: the marks show the current server until the restart.
  EXPECT_TRUE(checked(*app, kTrayServerCloud));
  EXPECT_FALSE(checked(*app, kTrayServerTest));
  // Each recorded dialog carries its answer callback, so the test can play the user later by
  // calling it with true or false.
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].confirm);
  EXPECT_EQ(dialogs[0].kind, fw::DialogKind::Info);
  EXPECT_EQ(dialogs[0].title, "Server wechseln");
  EXPECT_EQ(
      dialogs[0].message,
      "Zu das Testsystem wechseln? Pelu-Med startet dazu neu, danach melden Sie sich dort an.");
  EXPECT_EQ(dialogs[0].ok_label, "Wechseln und neu starten");
  EXPECT_EQ(dialogs[0].cancel_label, "Abbrechen");
  // Showing the question must not exit by itself; only the confirmed answer below may.
  EXPECT_TRUE(app->exits().empty());

  // The answer arrives on a thread of the dialog service.
  std::thread([answer = dialogs[0].answer] { answer(true); }).join();
  // Nothing is pumped between the join and these checks: the file, the log line and the exit
  // request are all expected to be finished when the answer callback returns.
  EXPECT_EQ(on_disk(*app)["server_url"], "https://test.pelu-med.example");
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::tray", "server switched, restarting"));
  // Exactly one exit, with the restart code. A plain quit ends with 0 instead, as the quit tests
  // further down show.
  EXPECT_EQ(app->exits(), std::vector<int>{fw::kRestartExitCode});
}

TEST(ServerSwitch, ToTheCloudNamesIt) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerCloud));
  // The current server is neither the cloud nor the test system, so the right state is no mark at
  // all: the one set by the click has to be taken off again.
  EXPECT_FALSE(checked(*app, kTrayServerCloud));
  ASSERT_EQ(app->dialogs_shown().size(), 1u);
  EXPECT_EQ(
      app->dialogs_shown()[0].message,
      "Zu Pelu-Med Cloud wechseln? Pelu-Med startet dazu neu, danach melden Sie sich dort an.");
}

TEST(ServerSwitch, CancelChangesNothing) {
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  // Here the answer comes on the test's own thread, and at(0) throws if no dialog was shown, so a
  // missing question fails the test instead of reading past the end.
  app->dialogs_shown().at(0).answer(false);
  EXPECT_FALSE(stored(*app, "server_url"));
  EXPECT_TRUE(app->exits().empty());
  EXPECT_TRUE(checked(*app, kTrayServerCloud));
  EXPECT_FALSE(checked(*app, kTrayServerTest));
}

TEST(ServerSwitch, TheCurrentServerAgainChangesNothingAndKeepsItsMark) {
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerCloud));  // the click takes the mark off
  EXPECT_TRUE(checked(*app, kTrayServerCloud));
  EXPECT_FALSE(checked(*app, kTrayServerTest));
  // Choosing the server already in use needs no question, since there is nothing to switch or
  // restart for.
  EXPECT_TRUE(app->dialogs_shown().empty());
}

TEST(ServerSwitch, RefusedWhileRecordingAndTheMarksStay) {
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  set_recording(*app, true);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  EXPECT_TRUE(checked(*app, kTrayServerCloud));
  EXPECT_FALSE(checked(*app, kTrayServerTest));
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  // A refusal is a plain message, not a question, so the confirm flag must be off and there is no
  // answer that could still lead to a switch.
  EXPECT_FALSE(dialogs[0].confirm);
  EXPECT_EQ(dialogs[0].kind, fw::DialogKind::Info);
  EXPECT_EQ(dialogs[0].title, "Aufnahme läuft");
  EXPECT_EQ(dialogs[0].message, "Während einer Aufnahme kann der Server nicht gewechselt werden.");
  EXPECT_TRUE(dialogs[0].ok_label.empty());
  // No flag keeps a second refusal from showing.
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  EXPECT_EQ(app->dialogs_shown().size(), 2u);
}

// The recording state counts twice: at the click, which decides whether the question is shown, and
// again when the answer comes. Without the second check a recording begun in between would be cut
// off by the restart.
TEST(ServerSwitch, ARecordingStartedWhileTheDialogWasOpenRefusesTheConfirm) {
  pelu::log::Capture logs;
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  // Kept as a copy, because the refusal adds a second dialog to the app's list before the checks
  // are done.
  auto confirm = app->dialogs_shown().at(0);
  set_recording(*app, true);
  std::thread([answer = confirm.answer] { answer(true); }).join();
  EXPECT_FALSE(stored(*app, "server_url"));
  EXPECT_TRUE(app->exits().empty());
  EXPECT_FALSE(logs.any_contains("server switched"));
  auto dialogs = app->dialogs_shown();
  // Entry 0 is the original question and entry 1 the refusal that followed its confirmation.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, "Aufnahme läuft");
  EXPECT_EQ(dialogs[1].message, "Während einer Aufnahme kann der Server nicht gewechselt werden.");
}

TEST(ServerSwitch, AStoreThatFailsIsLoggedAndTheProgramStays) {
  pelu::log::Capture logs;
  auto app = app_with_server(ServerSource::Stored, "https://cloud.pelu-med.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerTest));
  // The failure is set only after the click, so the question still appears and it is the confirmed
  // switch that meets the broken store. No restart may follow then, or the program would come back
  // on the old server.
  app->fail_store("disk gone");
  app->dialogs_shown().at(0).answer(true);
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::tray", "server switch failed: disk gone"));
  EXPECT_TRUE(app->exits().empty());
  EXPECT_EQ(app->dialogs_shown().size(), 1u);  // the user is not told
}

TEST(ServerSwitch, DisabledItemsOfAManagedServerCannotBeClicked) {
  auto app = app_with_server(ServerSource::Managed, "https://praxis.example");
  // For a disabled item the mock's click returns false, so these expectations cover the enabled
  // state and the empty dialog list shows that the handler did nothing.
  EXPECT_FALSE(app->click_tray_item(kTrayId, kTrayServerTest));
  EXPECT_FALSE(app->click_tray_item(kTrayId, kTrayServerOther));
  EXPECT_TRUE(app->dialogs_shown().empty());
}

TEST(OtherServer, OpensTheConnectWindowOrRefusesWhileRecording) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  set_recording(*app, true);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerOther));
  // The refusal must come before the window is built: a connect window open during a recording
  // would offer the very switch that is being refused.
  EXPECT_FALSE(app->get_window(kConnectLabel));
  ASSERT_EQ(app->dialogs_shown().size(), 1u);
  EXPECT_EQ(app->dialogs_shown()[0].title, "Aufnahme läuft");

  set_recording(*app, false);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerOther));
  EXPECT_TRUE(app->get_window(kConnectLabel));
  // A second click brings the same window forward.
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerOther));
  // The exact list proves two things: the second click made no further window, and the fixture
  // itself builds none.
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{kConnectLabel});
}

TEST(OtherServer, AConnectWindowThatCannotOpenIsLogged) {
  pelu::log::Capture logs;
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  app->fail_next_build_window("no display");
  // The click still counts as delivered. The failure happens inside the handler, which has no
  // caller to report to and so leaves it in the log.
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayServerOther));
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::tray", "connect window: no display"));
}

TEST(CallPromptSwitch, OffClosesThePromptStoresFalseAndLogs) {
  pelu::log::Capture logs;
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  fw::WindowSpec prompt;
  prompt.label = "call-prompt";
  ASSERT_TRUE(app->build_window(prompt));
  // Taken before the click, since the test asks this object about its destruction after the app
  // has let the window go.
  auto panel = app->window("call-prompt");

  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayCallPrompt));
  // CallWatch starts switched on when the store holds nothing, so the first click turns it off and
  // the second one, below, turns it on again.
  EXPECT_FALSE(app->try_state<CallWatch>()->enabled);
  EXPECT_EQ(on_disk(*app)["call_prompt_enabled"], false);
  EXPECT_TRUE(panel->destroyed());
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::call_watch", "call prompt enabled: false"));

  // The next start reads it.
  auto next = fw::mock::MockApp::create();
  // The second app gets the paths of the first, so register_call_watch reads the file the click
  // has just written. This is what proves that the switch survives a restart.
  next->mutable_paths() = app->paths();
  register_call_watch(*next);
  EXPECT_FALSE(next->try_state<CallWatch>()->enabled);

  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayCallPrompt));
  EXPECT_TRUE(app->try_state<CallWatch>()->enabled);
  EXPECT_EQ(on_disk(*app)["call_prompt_enabled"], true);
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::call_watch", "call prompt enabled: true"));
}

TEST(CallPromptSwitch, AStoreThatCannotOpenStillSwitchesThisRun) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  app->fail_store("locked");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayCallPrompt));
  // The flag in memory changes even though the choice cannot be saved. The user's click takes
  // effect now, at the price of being forgotten by the next start.
  EXPECT_FALSE(app->try_state<CallWatch>()->enabled);
}

TEST(TrayItems, ShowBringsTheMainWindowForward) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  fw::WindowSpec main;
  main.label = "main";
  ASSERT_TRUE(app->build_window(main));
  // Starts from a minimized window, the case in which showing and focusing alone would not be
  // enough.
  app->window("main")->set_minimized(true);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayShow));
  // The order is part of the check: the window is restored and shown first, and takes the focus
  // last.
  EXPECT_EQ(app->window("main")->operations(),
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(TrayItems, QuitExitsWithZeroWhenNoRecordingRuns) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayQuit));
  EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST(TrayItems, QuitWhileRecordingAsksFirstAndQuitsWhenConfirmed) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  set_recording(*app, true);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayQuit));
  // Lets queued work run before the dialogs and exits are read, so that an exit merely waiting in
  // the queue would be noticed too.
  app->run_pending();
  EXPECT_TRUE(app->exits().empty());
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].confirm);
  EXPECT_EQ(dialogs[0].kind, fw::DialogKind::Warning);
  EXPECT_EQ(dialogs[0].title, "Aufnahme läuft");
  EXPECT_EQ(dialogs[0].ok_label, "Trotzdem beenden");
  // A second click while the question is open asks nothing more.
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayQuit));
  app->run_pending();
  // Still one dialog: the open question blocks further ones, unlike the server refusal, which
  // shows again at each click.
  EXPECT_EQ(app->dialogs_shown().size(), 1u);
  std::thread([answer = dialogs[0].answer] { answer(true); }).join();
  EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST(TrayItems, QuitWhileRecordingAndKeptRecordingDoesNotExit) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  set_recording(*app, true);
  ASSERT_TRUE(app->click_tray_item(kTrayId, kTrayQuit));
  app->run_pending();
  app->dialogs_shown().at(0).answer(false);
  EXPECT_TRUE(app->exits().empty());
  EXPECT_TRUE(app->try_state<RecordingState>()->is_active());
}

TEST(TrayItems, TheDictationEditorAndUnknownIdsDoNothing) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  // The handler is called directly because a click could not get here: the editor item is disabled
  // and the other two ids belong to no item in the menu.
  handle_tray_menu_event(app, kTrayDictationEditor);
  handle_tray_menu_event(app, "tray-unknown");
  handle_tray_menu_event(app, "");
  EXPECT_TRUE(app->dialogs_shown().empty());
  EXPECT_TRUE(app->exits().empty());
  EXPECT_TRUE(app->window_labels().empty());
}

TEST(TrayItemsDeathTest, AMissingServerItemsIsAProgrammingError) {
  // In this style the child starts the test program afresh instead of only forking, which is the
  // sound choice when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this body again and ends in an abort, which removes
  // nothing: the folders it makes (its application's) go into one of this test's,
  // which the parent removes.
  pelu::test::TempDir own("pelu-death-test");
  // The text is copied at once, because the pointer from getenv may no longer be valid after
  // setenv. Afterwards the pointer serves only to tell whether the variable was set.
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", own.path().c_str(), 1);
  // The last argument leaves the tray unbuilt, so ServerItems is never registered and
  // switch_server finds nothing to work on.
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example", false);
  EXPECT_DEATH(switch_server(app, "https://test.pelu-med.example", "das Testsystem"),
               "ServerItems");
  // Released while TMPDIR still points into this test's folder and before that folder is removed.
  app.reset();
  // A variable that was not set is removed again rather than set to an empty text, so later tests
  // see the environment as it was.
  if (before)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace pelu::shell
