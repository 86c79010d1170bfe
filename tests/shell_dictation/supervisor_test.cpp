// The supervisor's handling of each message, on the mock runtime with the
// test's clock.

#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

// The cases share one supervisor, so run has to count along with the machine: each ChordDown
// starts a run, and the last case, ReturnKey, expects its line with run=6. A release after 100 ms
// cancels the run, while ChordExtra and SpaceKey keep it recording under another kind.
TEST_F(SupervisorTest, KeyKindsMapToTheirMachineEvents) {
  // Each key kind, sent during a fresh push-to-talk run 100 ms old, as the event
  // it stands for would change the run.
  struct Case {
    KeyKind kind;
    const char* expect_log;                   // a line the event's handling writes, or ""
    std::optional<RecordingKind> kind_after;  // none: the run ended
  };
  const Case cases[] = {
      {KeyKind::ChordUp, "dictation: run={} cancelled held_ms=100 mic_ms=100",
       std::nullopt},  // short press
      {KeyKind::Interrupted, "dictation: run={} cancelled held_ms=100 mic_ms=100",
       std::nullopt},  // typed key
      {KeyKind::EscapeKey, "dictation: escape seen=key", std::nullopt},
      {KeyKind::ChordExtra, "", RecordingKind::Command},
      {KeyKind::SpaceKey, "", RecordingKind::HandsFree},
      {KeyKind::ReturnKey, "dictation: run={} cancelled held_ms=100 mic_ms=100", std::nullopt},
  };
  Page page;
  page_ready(page);
  std::uint32_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // ChordExtra and SpaceKey leave their run recording. It has to end here, or the next ChordDown
    // would not begin a fresh run and the count would no longer match the logged number.
    if (!state->machine.is_idle()) deliver(msg::EscapeShortcut{});
    key(KeyKind::ChordDown);
    ++run;
    advance(100ms);
    // Drops the lines written while the run started, so that a match below comes from the key
    // under test.
    logs.clear();
    key(c.kind);
    if (*c.expect_log != 0) {
      std::string line = c.expect_log;
      // The escape line has no placeholder and is compared as it stands. For ChordUp, the first
      // case, run={} becomes run=1.
      if (auto at = line.find("{}"); at != std::string::npos)
        line.replace(at, 2, std::to_string(run));
      EXPECT_TRUE(logs.has(line)) << line;
    }
    // get_if gives null when the phase is not Recording, so an ended run compares as nullopt with
    // kind_after.
    const auto* recording = std::get_if<Recording>(&state->machine.phase);
    EXPECT_EQ(recording ? std::optional<RecordingKind>(recording->kind) : std::nullopt,
              c.kind_after);
  }
}

// A key message carries the instant of the key change, and the hold is measured with that. On
// delivery the clock stands 2000 ms after the press, so measuring by arrival would log
// held_ms=2000 instead of 300.
TEST_F(SupervisorTest, AKeyEventIsSteppedAtTheInstantOfTheKeyChange) {
  Page page;
  page_ready(page);
  // Nothing advances the clock between this line and the press, so this is also the instant of
  // ChordDown.
  const SteadyTime pressed = clock.now();
  key(KeyKind::ChordDown);
  advance(2000ms);
  // The release happened 300 ms after the press, though it arrives much later.
  deliver(msg::KeyEvent{KeyKind::ChordUp, pressed + 300ms});
  EXPECT_TRUE(logs.has_prefix("dictation: run=1 stopped kind=push_to_talk held_ms=300"));
}

// A second Listen for the dictation page means that the page was loaded anew, and the run in the
// old one cannot go on. The run has to end while the old channel is still the current one; with
// the new channel adopted first, the fresh page could be told about a run it never started.
TEST_F(SupervisorTest,
       ListenFromAReloadedPageEndsTheRunWithTheOfflineNoticeBeforeAdoptingTheChannel) {
  Page old_page;
  page_ready(old_page);
  key(KeyKind::ChordDown);
  // Empties the recorded calls, so that the list compared below holds just what the second Listen
  // caused.
  calls->take();
  Page new_page;
  // The first field tells the pages apart: false is the dictation page, true the editor.
  deliver(msg::Listen{false, new_page.channel()});
  EXPECT_TRUE(state->machine.is_idle());
  // The page is gone: nothing more went to the old page, nothing to the new one.
  EXPECT_EQ(old_page.types(), (std::vector<std::string>{"start"}));
  EXPECT_TRUE(new_page.messages().empty());
  // The order matters: the notice and the release of escape belong to the ended run, and the armed
  // state is worked out last, with the new channel in place.
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 8 5", "escape 0", "armed 1"}));
  EXPECT_EQ(shared->page_status, 2);
  EXPECT_TRUE(logs.has("dictation: page listening"));
}

// Ready makes dictation available and Disabled takes that away, while SignedOut and Offline leave
// the flag as it was; SignedOut is tried from both values to show this. Of these statuses,
// Disabled alone stops a run that is under way.
TEST_F(SupervisorTest, StatusMessagesOfTheDictationPage) {
  struct Case {
    PageStatus status;
    bool available_before;
    bool available_after;
    bool run_stopped;
  };
  const Case cases[] = {
      {PageStatus::Ready, false, true, false},      {PageStatus::SignedOut, true, true, false},
      {PageStatus::SignedOut, false, false, false}, {PageStatus::Offline, true, true, false},
      {PageStatus::Disabled, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Page page;
    page_ready(page);
    // Cleared for the length of the case and set again at its end, so that each page_ready starts
    // from the same value.
    shared->chosen = false;
    key(KeyKind::ChordDown);
    ASSERT_FALSE(state->machine.is_idle());
    // Set after the run has started, so the case's value cannot influence the start and is the one
    // the status message finds.
    shared->available = c.available_before;
    calls->take();
    deliver(msg::Status{c.status, false, Texts{}});
    EXPECT_EQ(shared->available, c.available_after);
    EXPECT_EQ(shared->page_status, static_cast<std::uint8_t>(c.status));
    EXPECT_EQ(state->machine.is_idle(), c.run_stopped);
    const auto made = calls->take();
    if (c.status == PageStatus::Disabled) {
      // Disabled first ends the run, with its notice and the release of escape, then removes the
      // windows and disarms. The comparison covers the whole list, so an extra call would fail it
      // too.
      EXPECT_EQ(made, (std::vector<std::string>{"notice 10 0", "escape 0", "destroy_page_windows",
                                                "armed 0"}));
      EXPECT_FALSE(state->page.has_value());
      // The page still receives the cancel, although its channel is gone from the state
      // afterwards: the run is ended before the channel is dropped.
      EXPECT_EQ(page.types().back(), "cancel");
    } else {
      // With the channel present, the armed state follows availability: SignedOut with available
      // false gives armed 0, with available true armed 1.
      EXPECT_EQ(made.back(), c.available_after ? "armed 1" : "armed 0");
      // These statuses let the run go on, so it is ended here; otherwise the next case would press
      // the chord during an old run.
      deliver(msg::EscapeShortcut{});
    }
    shared->chosen = true;
  }
}

// Ready arrives twice in a row and may be logged once; the change to SignedOut is logged again.
TEST_F(SupervisorTest, PageStatusIsLoggedOnlyWhenItChanges) {
  Page page;
  deliver(msg::Listen{false, page.channel()});
  deliver(msg::Status{PageStatus::Ready, false, Texts{}});
  deliver(msg::Status{PageStatus::Ready, false, Texts{}});
  deliver(msg::Status{PageStatus::SignedOut, false, Texts{}});
  int ready = 0;
  // Adds 1 for each equal line. logs.has would be satisfied by two such lines as well, so the
  // count is needed.
  for (const auto& line : logs.lines()) ready += line == "dictation: page status=Ready";
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(logs.has("dictation: page status=SignedOut"));
}

// Follows a result from its arrival to the report of the insertion. The text is stored as the last
// text, and the worker is asked to insert that, not given a copy in the request. Both times count
// from the release of the chord: 700 ms to the answer, and 700 + 50 = 750 ms to the insertion.
TEST_F(SupervisorTest, ATextResultIsKeptAndInsertedAndTheInsertionTimed) {
  Page page;
  page_ready(page);
  push_to_talk(400ms);
  advance(700ms);
  calls->take();
  deliver(text_result(1, "Der Patient klagt über Kopfschmerzen."));
  EXPECT_EQ(last_text(), "Der Patient klagt über Kopfschmerzen.");
  EXPECT_EQ(inserts(), (std::vector<InsertRequest>{InsertRequest::insert_last()}));
  // The count is in characters, not bytes: the ü is one of the 37 but takes two bytes in UTF-8.
  EXPECT_TRUE(logs.has("dictation: run=1 outcome=Text chars=37 answer_ms=700"));
  // The notice is not hidden yet. That waits for the Inserted message, which also gives the
  // shortcut back.
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"escape 0"}));
  EXPECT_FALSE(state->result_text.has_value());
  // The message brings the instant of the insertion itself, 50 ms ahead of the test's clock, and
  // that instant is the one measured.
  deliver(msg::Inserted{clock.now() + 50ms});
  EXPECT_TRUE(logs.has("dictation: run=1 inserted release_to_insert_ms=750"));
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 10 0", "restore_shortcut"}));
}

// The result says Text but holds nothing, so it is handled and logged as Empty: no request goes to
// the worker and no last text is stored. answer_ms is 0 because the clock does not move after the
// release.
TEST_F(SupervisorTest, AnEmptyTextResultIsTreatedAsEmpty) {
  Page page;
  page_ready(page);
  push_to_talk(400ms);
  calls->take();
  deliver(text_result(1, ""));
  EXPECT_TRUE(inserts().empty());
  EXPECT_FALSE(last_text().has_value());
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 5 0", "escape 0"}));
  EXPECT_TRUE(logs.has("dictation: run=1 outcome=Empty chars=0 answer_ms=0"));
}

// The result asks for a search but the test sets no engine on it, so there is no address to open.
// The run ends with an error notice and the opener is not used.
TEST_F(SupervisorTest, ASearchWithoutEngineBecomesAnError) {
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  key(KeyKind::ChordExtra);
  advance(400ms);
  key(KeyKind::ChordUp);
  calls->take();
  deliver(text_result(1, "Wetter morgen", Outcome::Search));
  EXPECT_TRUE(app->opened().empty());
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 8 11", "escape 0"}));
}

// A command run: chord, extra modifier, release; the selection is read.
class SupervisorCommandRunTest : public SupervisorTest {
 protected:
  // Leaves run 1 waiting for its selection and its result. Taking inserts() here also empties the
  // list, so a test sees later requests alone. The request carries run number 1, so a test that
  // calls this again has to set run_counter back to 0 first. A failed ASSERT leaves just this
  // helper, not the calling test.
  void command_run() {
    Page* p = &page;
    page_ready(*p);
    key(KeyKind::ChordDown);
    key(KeyKind::ChordExtra);
    advance(500ms);
    key(KeyKind::ChordUp);
    ASSERT_EQ(inserts(), (std::vector<InsertRequest>{InsertRequest::read_selection(1)}));
  }
  // Reports the selection as the insert worker would, for run 1. pid and editability together
  // decide where a text result goes, so the tests vary these two.
  void selection(std::optional<std::int32_t> pid, Editability editability,
                 const std::string& text = "Wort") {
    msg::Selection s;
    s.run = 1;
    s.pid = pid;
    s.located = SelectionMark::Located;
    s.location = 4;
    s.text = SecretText(text);
    s.editability = editability;
    deliver(std::move(s));
  }
  Page page;
};

// With a known process and an editable target, the text goes back into the document it was read
// from. The log names the length of the selection, 4 for Wort, and not the text.
TEST_F(SupervisorCommandRunTest, TheSelectionGoesToThePageAndAnEditableTargetGetsTheText) {
  command_run();
  selection(321, Editability::Yes);
  EXPECT_EQ(page.messages().back(), (Json{{"type", "selection"}, {"run", 1}, {"text", "Wort"}}));
  EXPECT_TRUE(logs.has("dictation: run=1 selection chars=4 editable=Yes located=1"));
  deliver(text_result(1, "Ersatz"));
  EXPECT_TRUE(logs.has("dictation: run=1 command place=Document"));
  // The request names process 321 from the selection. The second argument is false for a direct
  // text result and true when the text comes from a shown answer.
  EXPECT_EQ(inserts(), (std::vector<InsertRequest>{InsertRequest::insert_into(321, false)}));
}

// Each case lacks one of the two conditions: the first is editable but has no process, the second
// has a process but is not editable. Either gap alone sends the text to the editor.
TEST_F(SupervisorCommandRunTest, WithoutAnEditableTargetTheTextGoesToTheEditor) {
  struct Case {
    std::optional<std::int32_t> pid;
    Editability editability;
  };
  const Case cases[] = {{std::nullopt, Editability::Yes}, {321, Editability::No}};
  for (const auto& c : cases) {
    command_run();
    selection(c.pid, c.editability);
    calls->take();
    Page editor;
    // The editor listens but has not reported Ready, so the text has to wait in the queue. Sending
    // on Listen alone would fail the check for empty messages below.
    deliver(msg::Listen{true, editor.channel()});
    deliver(text_result(state->machine.run_counter, "Ersatz"));
    EXPECT_TRUE(logs.has("dictation: run=1 command place=Editor"));
    EXPECT_TRUE(inserts().empty());
    // The indicator is hidden; the editor opens and gets the text once it is ready.
    const auto made = calls->take();
    // Its place among the calls is left open; what counts is that the editor is opened and that
    // hiding the indicator comes last.
    EXPECT_NE(std::find(made.begin(), made.end(), "open_editor"), made.end());
    EXPECT_EQ(made.back(), "notice 10 0");
    EXPECT_TRUE(editor.messages().empty());
    // Ready from the editor, marked by true, is what sends the queue out.
    deliver(msg::Status{PageStatus::Ready, true, Texts{}});
    EXPECT_EQ(editor.messages(), (std::vector<Json>{{{"type", "add_text"}, {"text", "Ersatz"}}}));
    EXPECT_TRUE(state->editor_queue.empty());
    // The next command_run expects run number 1 again. The logs are cleared as well, or this
    // round's place=Editor line would satisfy the next round's check.
    state->machine.run_counter = 0;
    logs.clear();
  }
}

// The answer is shown all the same, but with canInsert false, because the selection it came from
// cannot be written to. The labels come from the page's latest status message, which may arrive in
// the middle of a run without ending it.
TEST_F(SupervisorCommandRunTest, AnAnswerFromANonEditableSelectionCannotBeInserted) {
  command_run();
  selection(321, Editability::No);
  Texts texts;
  texts.answer = {{"copy", "Kopieren"}, {"insert", "Einfügen"}};
  deliver(msg::Status{PageStatus::Ready, false, texts});
  msg::Result answer = text_result(1, "Die Antwort", Outcome::Answer);
  answer.model = "modell-7";
  calls->take();
  deliver(std::move(answer));
  // Stops the test before answers[0] would be read from an empty list.
  ASSERT_EQ(ui->answers.size(), 1u);
  EXPECT_EQ(ui->answers[0], (Json{{"text", "Die Antwort"},
                                  {"model", "modell-7"},
                                  {"canInsert", false},
                                  {"labels", {{"copy", "Kopieren"}, {"insert", "Einfügen"}}}}));
  // escape 0 belongs to the end of the run. escape 1 follows once the answer is shown, because the
  // escape shortcut dismisses an answer while the machine is idle.
  EXPECT_EQ(calls->take(),
            (std::vector<std::string>{"notice 10 0", "escape 0", "show_answer", "escape 1"}));
  ASSERT_TRUE(state->answer.has_value());
}

// Each action closes the answer first and then does its own work. Copy fills the pasteboard but
// leaves the last text alone; Insert stores the answer as the last text and asks for an insertion
// into process 321; Editor queues the text; Close discards it.
TEST_F(SupervisorCommandRunTest, AnswerActions) {
  struct Case {
    AnswerAction action;
    std::optional<std::string> pasteboard;
    std::vector<InsertRequest> inserts;
    std::optional<std::string> last_text;
  };
  const Case cases[] = {
      {AnswerAction::Copy, "Die Antwort", {}, std::nullopt},
      {AnswerAction::Insert, std::nullopt, {InsertRequest::insert_into(321, true)}, "Die Antwort"},
      {AnswerAction::Editor, std::nullopt, {}, std::nullopt},
      {AnswerAction::Close, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(answer_action_name(c.action));
    // Makes the new run number 1, which command_run, selection and the result below all use.
    state->machine.run_counter = 0;
    command_run();
    selection(321, Editability::Yes);
    deliver(text_result(1, "Die Antwort", Outcome::Answer));
    // Removes what earlier cases left: without this, Copy's pasteboard text and Insert's last text
    // would still be there when the later cases expect none.
    pasteboard.reset();
    shared->last_text.with([](HeldText& t) { wipe_text(t); });
    calls->take();
    deliver(msg::Answer{c.action});
    EXPECT_EQ(pasteboard, c.pasteboard);
    EXPECT_EQ(inserts(), c.inserts);
    EXPECT_EQ(last_text(), c.last_text);
    EXPECT_FALSE(state->answer.has_value());
    const auto made = calls->take();
    // The two entries read next must exist. Calls after them are left open, since an action may
    // add its own.
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[0], "hide_answer");
    EXPECT_EQ(made[1], "escape 0");
    // No editor page has reported ready in this test, so the text for the editor stays in the
    // queue, where it can be counted.
    EXPECT_EQ(state->editor_queue.size(), c.action == AnswerAction::Editor ? 1u : 0u);
    state->editor_queue.clear();
    EXPECT_TRUE(logs.has(std::string("dictation: answer action=") +
                         std::string(answer_action_name(c.action))));
  }
}

// A click on the answer can arrive after the answer was dismissed. There is no stored answer left
// to act on, so the message is dropped without a log line, a call or a request.
TEST_F(SupervisorCommandRunTest, AnAnswerActionAfterTheAnswerWasDismissedDoesNothing) {
  command_run();
  selection(321, Editability::Yes);
  deliver(text_result(1, "Die Antwort", Outcome::Answer));
  deliver(msg::EscapeShortcut{});  // idle: dismisses the answer
  EXPECT_FALSE(state->answer.has_value());
  logs.clear();
  calls->take();
  deliver(msg::Answer{AnswerAction::Insert});
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(calls->take().empty());
  EXPECT_TRUE(inserts().empty());
}

// The engine's name picks the address, and the query is encoded into it: the space in Wetter
// Berlin becomes a plus sign.
TEST_F(SupervisorCommandRunTest, ASearchOpensTheEnginesAddressThroughTheOpener) {
  command_run();
  selection(321, Editability::Yes);
  msg::Result search = text_result(1, "Wetter Berlin", Outcome::Search);
  search.engine = SearchEngine::Ecosia;
  deliver(std::move(search));
  EXPECT_EQ(app->opened(),
            (std::vector<std::string>{"https://www.ecosia.org/search?q=Wetter+Berlin"}));
  EXPECT_TRUE(logs.has("dictation: search engine=Ecosia"));
}

// Without the selection the command has nothing to work on, so the run is cancelled at both ends:
// the user gets a notice and the page a cancel. The shortcut is given back before the run is
// ended.
TEST_F(SupervisorCommandRunTest, AnUnreadableSelectionCancelsTheRun) {
  command_run();
  msg::Selection s;
  s.run = 1;
  // The run number matches the active run; a report for an older run must not cancel anything.
  s.located = SelectionMark::Unreadable;
  calls->take();
  deliver(std::move(s));
  EXPECT_TRUE(state->machine.is_idle());
  EXPECT_EQ(calls->take(),
            (std::vector<std::string>{"restore_shortcut", "notice 9 7", "escape 0"}));
  EXPECT_EQ(page.types().back(), "cancel");
}

// Switching off has to wipe the last text and the record for restoring the original, both of which
// hold dictated or selected text. Each is filled first, so that the checks for emptiness prove
// something.
TEST_F(SupervisorTest, SwitchingOffWipesTheTextsAndALaterPasteLastInsertsNothing) {
  Page page;
  page_ready(page);
  shared->last_text.with([](HeldText& t) { replace_text(t, "alt"); });
  shared->restore.with([](RestoreRecord& r) {
    r.replaced.emplace("Wort");
    r.inserted.emplace("Satz");
    r.located = true;
  });
  // The shared flag is set by the test itself, before the message that announces the change.
  shared->enabled = false;
  calls->take();
  deliver(msg::Enabled{false});
  EXPECT_FALSE(last_text().has_value());
  EXPECT_FALSE(
      shared->restore.with([](RestoreRecord& r) { return r.replaced || r.inserted || r.located; }));
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"destroy_page_windows", "armed 0"}));
  // Checks that no request reaches the worker at all, which is stricter than a request that finds
  // no text.
  deliver(msg::PasteLast{});
  EXPECT_TRUE(inserts().empty());
}

// The windows are opened, but the state stays disarmed because no page is listening yet. A later
// question from the main window opens them again without touching the armed state, and does
// nothing once dictation is switched off.
TEST_F(SupervisorTest, SwitchingOnOpensTheWindowsAndArms) {
  deliver(msg::Enabled{true});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"open_dictation_windows", "armed 0"}));
  deliver(msg::MainAsksSettings{});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"open_dictation_windows"}));
  shared->enabled = false;
  deliver(msg::MainAsksSettings{});
  EXPECT_TRUE(calls->take().empty());
}

// Requests reach the worker in the order of the messages. When insertion is not permitted, a
// notice takes the place of the request, so the worker never sees it.
TEST_F(SupervisorTest, PasteLastAndRestoreReachTheInsertWorker) {
  Page page;
  page_ready(page);
  deliver(msg::PasteLast{});
  deliver(msg::RestoreOriginal{});
  EXPECT_EQ(inserts(), (std::vector<InsertRequest>{InsertRequest::insert_last(),
                                                   InsertRequest::restore_original()}));
  may_insert = false;
  calls->take();
  deliver(msg::PasteLast{});
  EXPECT_TRUE(inserts().empty());
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 9 4"}));
}

// The notice depends on three things: the outcome, whether a run's record is waiting, and whether
// the cleanup failed. A failed cleanup gets its own notice just for a successful insertion of a
// run; a failed insertion shows its own reason, and a repeated last text has no run to report on.
TEST_F(SupervisorTest, InsertionOutcomes) {
  struct Case {
    std::expected<SteadyTime, InsertFailure> outcome;
    bool insert_record;
    bool cleanup_failed;
    const char* log;
    const char* notice;
  };
  const SteadyTime t = clock.now();
  const Case cases[] = {
      {std::unexpected(InsertFailure::Blocked), true, true, "dictation: insert failed: Blocked",
       "notice 9 7"},
      {std::unexpected(InsertFailure::Moved), true, false, "dictation: insert failed: Moved",
       "notice 9 8"},
      {t, true, true, "dictation: run=9 inserted release_to_insert_ms=0", "notice 7 0"},
      {t, true, false, "dictation: run=9 inserted release_to_insert_ms=0", "notice 10 0"},
      {t, false, true, "dictation: last text inserted again", "notice 10 0"},
  };
  for (const auto& c : cases) {
    // The release lies 10 ms after the insertion instant t, so the difference would be -10 ms; the
    // log shows 0, as a negative time is cut off there.
    if (c.insert_record) state->insert_record = SupervisorState::RunInstant{9, t + 10ms};
    state->cleanup_failed = c.cleanup_failed;
    logs.clear();
    calls->take();
    deliver(msg::Inserted{c.outcome});
    EXPECT_TRUE(logs.has(c.log)) << c.log;
    EXPECT_EQ(calls->take(), (std::vector<std::string>{c.notice, "restore_shortcut"}));
    // The flag is used up by each outcome, or one failed cleanup would colour the notice of the
    // next insertion.
    EXPECT_FALSE(state->cleanup_failed);
    // Keeps this record from reaching the last case, which must find none.
    state->insert_record.reset();
  }
}

// Success is just logged. In both cases the shortcut is given back, and after a failure the notice
// comes first.
TEST_F(SupervisorTest, RestoredLogsAndAFailureShowsTheInsertFailedNotice) {
  deliver(msg::Restored{true});
  EXPECT_TRUE(logs.has("dictation: original restored ok=true"));
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"restore_shortcut"}));
  deliver(msg::Restored{false});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 9 7", "restore_shortcut"}));
}

// While the main window is recording, a run first asks it to mute and holds back the page's start
// until the answer comes. The answer is matched by run number: 7 is ignored and starts nothing, 1
// lets the run begin. mute_ms is the 120 ms between the request and its answer.
TEST_F(SupervisorTest, AMuteAnswerIsLoggedForItsRequestOnly) {
  Page page, main_page;
  page_ready(page);
  app->try_state<shell::RecordingState>()->set(true);
  deliver(msg::RecordingListen{main_page.channel()});
  key(KeyKind::ChordDown);  // waits for the mute of run 1
  ASSERT_EQ(main_page.messages().back()["type"], "mute");
  advance(120ms);
  logs.clear();
  deliver(msg::RecordingMuted{7, true, std::nullopt});  // an old request
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(page.types().empty());
  deliver(msg::RecordingMuted{1, true, std::nullopt});
  EXPECT_TRUE(logs.has("dictation: run=1 muted=true mute_ms=120"));
  EXPECT_EQ(page.types(), (std::vector<std::string>{"start"}));
  app->try_state<shell::RecordingState>()->set(false);
}

// The second message finds no listener to remove and writes no line, so going is reported once for
// each listener.
TEST_F(SupervisorTest, TheMainPagesListenerComesAndGoes) {
  Page main_page;
  deliver(msg::RecordingListen{main_page.channel()});
  EXPECT_TRUE(logs.has("dictation: main window listening"));
  deliver(msg::RecordingListenerGone{});
  EXPECT_TRUE(logs.has("dictation: main window gone"));
  logs.clear();
  deliver(msg::RecordingListenerGone{});
  EXPECT_TRUE(logs.lines().empty());
}

// A run belongs to the page it was started in. With both pages present, the dictation page's going
// must leave the editor's run alone, and the editor's going must end it and drop its channel.
TEST_F(SupervisorTest, AnEditorPageThatGoesEndsItsRun) {
  Page page, editor;
  page_ready(page);
  deliver(msg::Listen{true, editor.channel()});
  deliver(msg::Status{PageStatus::Ready, true, Texts{}});
  // The focus decides where the run starts: the start goes to the editor although the dictation
  // page is ready too.
  shared->editor->focused = true;
  key(KeyKind::ChordDown);
  ASSERT_EQ(editor.types(), (std::vector<std::string>{"start"}));
  // The dictation page's going does not touch a run in the editor.
  deliver(msg::PageGone{false, {}, {}});
  EXPECT_FALSE(state->machine.is_idle());
  deliver(msg::PageGone{true, {}, {}});
  EXPECT_TRUE(state->machine.is_idle());
  EXPECT_TRUE(logs.has("dictation: editor page gone"));
  EXPECT_FALSE(state->editor_page.has_value());
}

// Covers three states in turn: no dictation window, so the windows are opened; a window present,
// so it is navigated anew; and a run in the dictation page, where a reload would cut the run off
// and is left out.
TEST_F(SupervisorTest, LoginChangedTellsTheEditorAndReloadsTheDictationPage) {
  Page editor;
  deliver(msg::Listen{true, editor.channel()});
  deliver(msg::LoginChanged{});
  // The editor has listened but not reported Ready. This message does not wait for Ready, unlike a
  // queued text.
  EXPECT_EQ(editor.messages(), (std::vector<Json>{{{"type", "login_changed"}}}));
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"open_dictation_windows"}));
  fw::WindowSpec spec;
  spec.label = "dictation";
  spec.content = *Url::parse("https://praxis.example/desktop/dictation");
  ASSERT_TRUE(app->build_window(spec));
  deliver(msg::LoginChanged{});
  EXPECT_TRUE(logs.has("dictation: page reloaded"));
  auto ops = app->window("dictation")->operations();
  // back() on an empty list is undefined, so the test stops here if the window was never touched.
  ASSERT_FALSE(ops.empty());
  EXPECT_NE(ops.back().find("navigate"), std::string::npos);
  // Not while a run outside the editor is active.
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  // Removes the line of the reload above, which would otherwise be found by the check that
  // follows.
  logs.clear();
  deliver(msg::LoginChanged{});
  EXPECT_FALSE(logs.has("dictation: page reloaded"));
}

// Both time limits are enforced by supervisor_tick and not by a message, so nothing happens until
// it is called. 251 ticks of 100 ms make 25.1 s, just past the limit for the result.
TEST_F(SupervisorTest, TheTickEndsAnOverdueRunAndHidesAnExpiredNotice) {
  Page page;
  page_ready(page);
  push_to_talk(400ms);
  calls->take();
  for (int i = 0; i < 251; ++i) {  // the result is awaited 25 s; the tick after that cancels
    advance(100ms);
    supervisor_tick(*state);
  }
  EXPECT_TRUE(state->machine.is_idle());
  EXPECT_EQ(page.types().back(), "cancel");
  // The list spans all the ticks of the loop, so it also shows that the run was ended once and not
  // again on a later tick.
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 8 6", "escape 0"}));
  ASSERT_TRUE(state->notice_deadline.has_value());
  // At 3.9 s the notice still stands; the tick at 4.0 s hides it and clears the deadline, so that
  // later ticks have nothing left to hide.
  advance(3900ms);
  supervisor_tick(*state);
  EXPECT_TRUE(calls->take().empty());
  advance(100ms);
  supervisor_tick(*state);
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 10 0"}));
  EXPECT_FALSE(state->notice_deadline.has_value());
}

// Opening the editor needs neither a ready page nor a run.
TEST_F(SupervisorTest, OpenEditorGoesToTheWindows) {
  deliver(msg::OpenEditor{});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"open_editor"}));
}

// A started load means that the old page is being left, so that event alone is reported; a
// finished load sends nothing. The queue keeps the order of sending, so the first message is the
// dictation page's and the second the editor's.
TEST(PageLoadHookTest, OnlyAStartedLoadSendsPageGone) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  auto page_hook = dictation_page_load_hook(sender);
  auto editor_hook = editor_page_load_hook(sender);
  auto window = std::shared_ptr<fw::Window>();
  handle_dictation_page_load(sender, fw::PageLoadEvent::Finished);
  handle_editor_page_load(sender, fw::PageLoadEvent::Finished);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  handle_dictation_page_load(sender, fw::PageLoadEvent::Started);
  handle_editor_page_load(sender, fw::PageLoadEvent::Started);
  auto first = receiver.try_receive();
  auto second = receiver.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(std::get<msg::PageGone>(*first).editor);
  // A load event knows no channel, so the field stays unset.
  EXPECT_FALSE(std::get<msg::PageGone>(*first).channel.has_value());
  EXPECT_TRUE(std::get<msg::PageGone>(*second).editor);
}

// The path is added behind the server's own path and does not replace it: /app/ is kept.
TEST(DictationPageUrlTest, JoinsTheServerUrl) {
  EXPECT_EQ(dictation_page_url(*Url::parse("https://praxis.example/app/"))->str(),
            "https://praxis.example/app/desktop/dictation");
}

}  // namespace
}  // namespace pelu::dictation::testing

namespace pelu::dictation::testing {
namespace {

// Run 1's late "unreadable" report arrives while run 2 records: run 2 goes on
// and nothing is shown.
TEST_F(SupervisorCommandRunTest, AStaleUnreadableSelectionLeavesTheNextRunAlone) {
  // The selection of run 1 is not reported here; the result ends the run first, and the report is
  // still outstanding when run 2 starts.
  command_run();
  deliver(text_result(1, "Antwort", Outcome::Answer));
  key(KeyKind::ChordDown);
  ASSERT_EQ(state->machine.run_counter, 2u);
  calls->take();
  const auto before = page.messages().size();
  msg::Selection s;
  s.run = 1;
  s.located = SelectionMark::Unreadable;
  deliver(std::move(s));
  EXPECT_FALSE(state->machine.is_idle());
  // The shortcut is given back even for a stale report, since the read it was set aside for is
  // over. The notice and the escape call of a cancelled run must be missing.
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"restore_shortcut"}));
  // A cancel sent to the page would show up as one more message.
  EXPECT_EQ(page.messages().size(), before);
}

}  // namespace
}  // namespace pelu::dictation::testing

namespace pelu::dictation::testing {
namespace {

// A text leaves the queue once it has been sent, not before. The first failure must neither lose
// eins nor move it behind zwei.
TEST_F(SupervisorTest, AnEditorTextThatCannotBeSentStaysQueuedInItsOrder) {
  Page editor;
  deliver(msg::Listen{true, editor.channel()});
  // From here on, sending to this page fails although its channel is still held.
  editor.sink->set_gone(true);
  queue_for_editor(*state, "eins");
  queue_for_editor(*state, "zwei");
  // Ready starts an attempt to send the queue, which fails at the closed channel.
  deliver(msg::Status{PageStatus::Ready, true, Texts{}});
  ASSERT_EQ(state->editor_queue.size(), 2u);
  EXPECT_EQ(state->editor_queue[0].view(), "eins");
  EXPECT_EQ(state->editor_queue[1].view(), "zwei");
  // The reloaded editor page listens again and reports ready: the queue goes out.
  Page again;
  deliver(msg::Listen{true, again.channel()});
  // Listen alone does not send the texts; the new page's Ready does, oldest first.
  deliver(msg::Status{PageStatus::Ready, true, Texts{}});
  EXPECT_EQ(again.messages(), (std::vector<Json>{{{"type", "add_text"}, {"text", "eins"}},
                                                 {{"type", "add_text"}, {"text", "zwei"}}}));
  EXPECT_TRUE(state->editor_queue.empty());
}

}  // namespace
}  // namespace pelu::dictation::testing
