// Window events of the main window: closing through the quit guard, destruction
// ending the recording and the dictation windows; other windows are ignored.
#include "pelu/shell/tray_menus/window_events.h"

#include "pelu/log/log.h"
#include "tray_fixture.h"

namespace pelu::shell {
namespace {

// An app with only a recording state and the window event handler, without server or tray. The
// handler is installed before a test makes its first window, so no event of a window can miss it.
struct WindowEvents : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  void SetUp() override {
    app->manage(std::make_shared<RecordingState>());
    app->set_window_event_handler(handle_window_event);
  }
  // Builds a bare window that has only a label, since the label is what the handler tells windows
  // apart by.
  std::shared_ptr<fw::mock::MockWindow> window(const std::string& label) {
    fw::WindowSpec spec;
    spec.label = label;
    EXPECT_TRUE(app->build_window(spec));
    return app->window(label);
  }
};

TEST_F(WindowEvents, ClosingTheMainWindowWhileIdleGoesAhead) {
  auto main = window("main");
  ASSERT_TRUE(main->close());
  EXPECT_TRUE(main->destroyed());
}

TEST_F(WindowEvents, ClosingTheMainWindowWhileRecordingAsksFirst) {
  auto main = window("main");
  app->try_state<RecordingState>()->set(true);
  // A true result means only that the request was delivered. Whether the window went is told by
  // destroyed(), which stays false here because the handler held the close back.
  ASSERT_TRUE(main->close());
  app->run_pending();
  EXPECT_FALSE(main->destroyed());
  EXPECT_TRUE(app->try_state<RecordingState>()->is_active());
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Aufnahme läuft");
  EXPECT_EQ(dialogs[0].ok_label, "Trotzdem beenden");
}

TEST_F(WindowEvents, DestroyingTheMainWindowEndsTheRecordingAndTheDictationWindows) {
  auto main = window("main");
  // Keeps the windows alive for the test, so that their state and operations can still be read
  // after the app has dropped them.
  std::vector<std::shared_ptr<fw::mock::MockWindow>> dictation;
  for (const char* label :
       {"dictation", "dictation-editor", "dictation-answer", "dictation-indicator"}) {
    dictation.push_back(window(label));
  }
  auto other = window("call-prompt");
  app->try_state<RecordingState>()->set(true);
  // Starts after the recording was switched on, so only lines written during the destruction are
  // captured.
  pelu::log::Capture logs;
  ASSERT_TRUE(main->destroy());
  EXPECT_FALSE(app->try_state<RecordingState>()->is_active());
  EXPECT_TRUE(logs.any_contains("recording active: false (PageUnloaded)"));
  for (const auto& w : dictation) EXPECT_TRUE(w->destroyed()) << w->label();
  // Destroyed outright, without a close request of their own.
  for (const auto& w : dictation)
    EXPECT_EQ(w->operations(), std::vector<std::string>{"destroy"}) << w->label();
  // The call prompt does not belong to dictation and has to outlive the main window.
  EXPECT_FALSE(other->destroyed());
}

TEST_F(WindowEvents, DestroyingTheMainWindowWithoutDictationWindows) {
  auto main = window("main");
  ASSERT_TRUE(main->destroy());
  EXPECT_TRUE(app->window_labels().empty());
}

TEST_F(WindowEvents, OtherWindowsAndTheEditorWithoutDictationAreIgnored) {
  app->try_state<RecordingState>()->set(true);
  // Labels are compared exactly: "Main" and "main " with a trailing space are not the main window.
  // The editor is in the list because no dictation hooks are registered here, so it counts as an
  // ordinary window.
  for (const char* label : {"connect", "dictation-editor", "Main", "main "}) {
    auto w = window(label);
    auto e = app->raise_window_event(fw::WindowEvent::Kind::CloseRequested, label);
    // The returned event shows whether the handler stopped the close. Here it must let it through.
    EXPECT_FALSE(e.prevent->prevented()) << label;
    app->raise_window_event(fw::WindowEvent::Kind::Destroyed, label);
  }
  EXPECT_TRUE(app->try_state<RecordingState>()->is_active());
}

// Dictation's answers as a test sets them.
struct FakeDictation {
  // Off by default, which leaves the decision about closing the main window to the quit guard.
  bool keeps = false;
  int hides = 0;
  std::vector<bool> focus;
  // The callbacks capture this object, so it must stay in place while the app can still raise
  // events. They read keeps at the time of the call, so a test may change it later.
  std::shared_ptr<DictationWindowHooks> hooks() {
    auto h = std::make_shared<DictationWindowHooks>();
    h->keeps_app_running = [this] { return keeps; };
    h->hide_editor = [this] { ++hides; };
    h->set_editor_focused = [this](bool f) { focus.push_back(f); };
    return h;
  }
};

TEST_F(WindowEvents, WhileDictationKeepsTheAppRunningClosingOnlyHidesTheMainWindow) {
  pelu::log::Capture logs;
  FakeDictation dictation;
  dictation.keeps = true;
  app->manage(dictation.hooks());
  auto main = window("main");
  app->try_state<RecordingState>()->set(true);
  ASSERT_TRUE(main->close());
  // A hidden window can be asked to close again, and the second request must be treated just like
  // the first.
  ASSERT_TRUE(main->close());
  app->run_pending();
  EXPECT_FALSE(main->destroyed());
  EXPECT_FALSE(*main->is_visible());
  EXPECT_TRUE(app->dialogs_shown().empty());
  // No recording question; the recording goes on.
  EXPECT_TRUE(app->try_state<RecordingState>()->is_active());
  int lines = 0;
  for (const auto& r : logs.records()) {
    // The comparison adds 1 for each record that matches both target and text, and 0 otherwise.
    lines += r.target == "pelu_med_desktop_lib" &&
             r.message == "main window hidden; dictation keeps the app running";
  }
  EXPECT_EQ(lines, 2);  // once per close
}

TEST_F(WindowEvents, WhenDictationDoesNotKeepTheAppRunningTheQuitGuardDecides) {
  FakeDictation dictation;
  app->manage(dictation.hooks());
  auto main = window("main");
  app->try_state<RecordingState>()->set(true);
  ASSERT_TRUE(main->close());
  app->run_pending();
  EXPECT_FALSE(main->destroyed());
  EXPECT_TRUE(*main->is_visible());
  EXPECT_EQ(app->dialogs_shown().size(), 1u);
  // With the recording over, the same close goes ahead at once, although the earlier question was
  // never answered.
  app->try_state<RecordingState>()->set(false);
  ASSERT_TRUE(main->close());
  EXPECT_TRUE(main->destroyed());
}

TEST_F(WindowEvents, TheEditorIsHiddenNotClosedAndItsFocusIsTracked) {
  FakeDictation dictation;
  app->manage(dictation.hooks());
  auto editor = window("dictation-editor");
  ASSERT_TRUE(editor->close());
  EXPECT_FALSE(editor->destroyed());
  EXPECT_EQ(dictation.hides, 1);
  // Built by hand and passed straight to the handler: the same event first reports the focus
  // gained and then, with the flag turned, lost.
  fw::WindowEvent focus{fw::WindowEvent::Kind::Focused, "dictation-editor", true};
  handle_window_event(app, focus);
  focus.focused = false;
  handle_window_event(app, focus);
  ASSERT_TRUE(editor->destroy());
  // The first two values come from the two focus events. The last false comes from destroying the
  // editor, so dictation does not go on believing that a vanished window has the focus.
  EXPECT_EQ(dictation.focus, (std::vector<bool>{true, false, false}));
}

TEST_F(WindowEvents, FocusOfTheMainWindowDoesNothing) {
  auto main = window("main");
  app->try_state<RecordingState>()->set(true);
  auto e = app->raise_window_event(fw::WindowEvent::Kind::Focused, "main");
  // Besides closing and destruction, the main window has events that must leave both the window
  // and the recording alone.
  EXPECT_FALSE(e.prevent->prevented());
  EXPECT_TRUE(app->try_state<RecordingState>()->is_active());
}

}  // namespace
}  // namespace pelu::shell
