// The executor's actions and the page protocol, driven through the supervisor's
// messages on the mock runtime.

#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

TEST_F(SupervisorTest, PushToTalkRunStreamsTheMicrophoneAndStopsWithItsKind) {
  Page page;
  page_ready(page);
  // Drops the calls made while the page became ready, so the later comparison holds only what the
  // run causes.
  calls->take();
  key(KeyKind::ChordDown);
  ASSERT_EQ(page.types(), (std::vector<std::string>{"start"}));
  EXPECT_EQ(page.messages()[0], (Json{{"type", "start"}, {"run", 1}, {"kind", "push_to_talk"}}));
  ASSERT_EQ(mic.started, 1);
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"escape 1", "notice 0 0"}));
  mic.frame(0);
  mic.frame(1);
  advance(400ms);
  key(KeyKind::ChordUp);
  ASSERT_EQ(page.types(), (std::vector<std::string>{"start", "frame", "frame", "stop"}));
  const Json frame = page.messages()[1];
  EXPECT_EQ(frame["run"], 1);
  EXPECT_EQ(frame["seq"], 0);
  // The samples travel as padded base64: 320 samples of 2 bytes are 640 bytes, which round up to
  // 214 groups of three, giving 4 * 214 = 856 characters.
  EXPECT_EQ(frame["pcm"].get<std::string>().size(), 4u * ((320u * 2 + 2) / 3));
  EXPECT_EQ(page.messages()[3], (Json{{"type", "stop"}, {"run", 1}, {"kind", "push_to_talk"}}));
  EXPECT_EQ(mic.released, 1);
  EXPECT_TRUE(logs.has("dictation: run=1 started capture=true in_editor=false"));
  EXPECT_TRUE(logs.has("dictation: run=1 stopped kind=push_to_talk held_ms=400 mic_ms=400"));
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 3 0"}));
}

// The kind differs between the two messages: the press starts the run as push_to_talk, and the
// release 800 ms later stops it as hands_free. No frame appears between them because the test
// never feeds the fake microphone one.
TEST_F(SupervisorTest, RecordButtonRunStartsAsPushToTalkAndStopsHandsFree) {
  Page editor;
  deliver(msg::Listen{true, editor.channel()});
  deliver(msg::Status{PageStatus::Ready, true, Texts{}});
  // The focus is set before the press because the run's start reads it, as in_editor=true in the
  // log shows.
  shared->editor->focused = true;
  deliver(msg::Record{true});
  advance(800ms);
  deliver(msg::Record{false});
  ASSERT_EQ(editor.types(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(editor.messages()[0]["kind"], "push_to_talk");
  EXPECT_EQ(editor.messages()[1]["kind"], "hands_free");
  EXPECT_TRUE(logs.has("dictation: run=1 started capture=true in_editor=true"));
}

// A signed-out page still takes part in the run's protocol, but no capture is opened. The held
// time therefore counts 500 ms while the microphone time stays 0.
TEST_F(SupervisorTest, SignedOutPageGetsStartAndStopWithoutMicrophone) {
  Page page;
  deliver(msg::Listen{false, page.channel()});
  deliver(msg::Status{PageStatus::SignedOut, false, Texts{}});
  push_to_talk(500ms);
  EXPECT_EQ(page.types(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(mic.started, 0);
  EXPECT_TRUE(logs.has("dictation: run=1 stopped kind=push_to_talk held_ms=500 mic_ms=0"));
}

TEST_F(SupervisorTest, ASecondStopReportsZeroTimes) {
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  advance(300ms);
  // The stops below are run directly instead of following from a delivered key, so the instant
  // that ends the held time is set by hand, 300 ms after the chord went down.
  state->event_instant = clock.now();
  run_dictation_actions(*state, {DictationAction::stop(RunKind::PushToTalk, 1)});
  // The first stop used up the run's start times, so a repeat still logs its line but measures 0
  // for both instead of counting the 300 ms again.
  run_dictation_actions(*state, {DictationAction::stop(RunKind::PushToTalk, 1)});
  EXPECT_TRUE(logs.has("dictation: run=1 stopped kind=push_to_talk held_ms=300 mic_ms=300"));
  EXPECT_TRUE(logs.has("dictation: run=1 stopped kind=push_to_talk held_ms=0 mic_ms=0"));
}

TEST_F(SupervisorTest, AStartThatCannotBeSentEndsTheRunAsPageGone) {
  Page page;
  page_ready(page);
  // The channel refuses messages before the chord goes down, so the start itself is what fails.
  // The page is dropped within the same key event, with no separate message delivered by the test.
  page.sink->set_gone(true);
  calls->take();
  key(KeyKind::ChordDown);
  EXPECT_EQ(mic.started, 0);
  EXPECT_TRUE(state->machine.is_idle());
  EXPECT_FALSE(state->page.has_value());
  // The start's own actions, then the page-gone step: stop the microphone, the
  // offline notice, Escape off.
  EXPECT_EQ(calls->take(),
            (std::vector<std::string>{"escape 1", "notice 0 0", "notice 8 5", "escape 0"}));
}

TEST_F(SupervisorTest, AMicrophoneThatCannotStartCancelsTheRun) {
  Page page;
  page_ready(page);
  // Makes only the opening of the capture fail. The page has already received its start by then,
  // which is why it must also get a cancel to close the run on its side.
  mic.fail_next = audio_capture::CaptureError{audio_capture::CaptureErrorKind::SourceNotFound};
  key(KeyKind::ChordDown);
  EXPECT_TRUE(logs.has("dictation: run=1 microphone failed: source_not_found"));
  EXPECT_EQ(page.types(), (std::vector<std::string>{"start", "cancel"}));
  EXPECT_TRUE(state->machine.is_idle());
  const auto c = calls->take();
  EXPECT_EQ(c.back(), "escape 0");
  EXPECT_EQ(c[c.size() - 2], "notice 9 6");  // microphone_failed
}

// Frames are refused outside the supervisor's message handling, so the failure comes back as a
// queued message. The state changes only once that message is delivered.
TEST_F(SupervisorTest, AReloadedPageFailsTheNextFrameWithOnePageGoneHoweverManyFollow) {
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  page.sink->set_gone(true);
  // All five frames are refused, but only the first may queue a report; otherwise a gone page
  // would flood the supervisor with one message per frame.
  for (std::uint64_t seq = 0; seq < 5; ++seq) mic.frame(seq);
  auto reports = own_messages();
  ASSERT_EQ(reports.size(), 1u);
  const auto& gone = std::get<msg::PageGone>(reports[0]);
  EXPECT_FALSE(gone.editor);
  EXPECT_EQ(gone.run, 1u);
  // The report carries the generation of the channel that refused the frame, so that a late report
  // can be told apart from one about the current page.
  EXPECT_EQ(gone.channel, state->page->generation);
  deliver(std::move(reports[0]));
  EXPECT_TRUE(state->machine.is_idle());
  EXPECT_FALSE(state->page.has_value());
  EXPECT_TRUE(logs.has("dictation: page gone"));
}

// A refused frame of the old document, handled after the reloaded page listens
// on its new channel, names a channel that is no longer the page's: it is stale
// and leaves the new channel and the armed state alone.
TEST_F(SupervisorTest, AStalePageGoneOfAnOldChannelKeepsTheNewPage) {
  Page old_page;
  page_ready(old_page);
  key(KeyKind::ChordDown);
  old_page.sink->set_gone(true);
  mic.frame(0);
  // The report is held back here and delivered only after the new page listens, which produces the
  // late order this test is about.
  auto reports = own_messages();
  ASSERT_EQ(reports.size(), 1u);
  // The page-load hook's report and the new page's listen come first.
  deliver(msg::PageGone{false, {}, {}});
  Page new_page;
  page_ready(new_page);
  ASSERT_TRUE(state->page.has_value());
  ASSERT_TRUE(shared->armed);
  // Earlier log lines and calls are cleared so that the absence checks below see only what the
  // stale report does.
  logs.clear();
  calls->take();
  deliver(std::move(reports[0]));
  EXPECT_TRUE(state->page.has_value());
  EXPECT_TRUE(shared->armed);
  EXPECT_FALSE(logs.has("dictation: page gone"));
  EXPECT_TRUE(calls->take().empty());
  // Dictation still works on the new page.
  key(KeyKind::ChordDown);
  EXPECT_EQ(new_page.types(), (std::vector<std::string>{"start"}));
}

TEST_F(SupervisorTest, ACaptureFailureSendsMicFailedOnceAndOverrunsAreIgnored) {
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  // An overrun or suspected silence leaves the capture running, so neither may queue a message
  // that would end the run.
  mic.sinks.back()(audio_capture::CaptureEvent(audio_capture::Overrun{3}));
  mic.sinks.back()(audio_capture::CaptureEvent(audio_capture::SilenceSuspected{10}));
  EXPECT_TRUE(own_messages().empty());
  mic.sinks.back()(audio_capture::CaptureEvent(
      audio_capture::Failed{{audio_capture::CaptureErrorKind::CaptureFailed}}));
  // The exit follows a failure already reported, so it must not add a second MicFailed for the
  // same capture.
  mic.sinks.back()(audio_capture::CaptureEvent(audio_capture::ProcessExited{}));
  auto reports = own_messages();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::MicFailed>(reports[0]));
  // Frames still go to the page after the failure.
  mic.frame(4);
  EXPECT_EQ(page.types().back(), "frame");
}

// An unmute with nobody listening is still logged, while the mute leaves no record behind, since
// there is no page on which it could have taken effect.
TEST_F(SupervisorTest, WithoutAMainPageListenerMuteAndUnmuteSendNothing) {
  state->recording_listener.reset();
  run_dictation_actions(*state, {DictationAction::mute(3), DictationAction::unmute(3)});
  EXPECT_TRUE(logs.has("dictation: run=3 unmute"));
  EXPECT_FALSE(state->mute_record.has_value());
}

TEST_F(SupervisorTest, MuteMessagesAndARefusingListenerIsDropped) {
  Page main_page;
  deliver(msg::RecordingListen{main_page.channel()});
  run_dictation_actions(*state, {DictationAction::mute(4)});
  const SteadyTime first = clock.now();
  advance(1000ms);
  // The repeated mute sends the same message with the full 3000 ms lease again, although a second
  // has passed since the first.
  run_dictation_actions(*state, {DictationAction::mute(4)});
  ASSERT_TRUE(state->mute_record.has_value());
  EXPECT_EQ(state->mute_record->at, first);  // a resend keeps the first instant
  run_dictation_actions(*state, {DictationAction::unmute(4)});
  EXPECT_EQ(main_page.messages(),
            (std::vector<Json>{{{"type", "mute"}, {"request", 4}, {"leaseMs", 3000}},
                               {{"type", "mute"}, {"request", 4}, {"leaseMs", 3000}},
                               {{"type", "unmute"}, {"request", 4}, {"afterMs", 300}}}));
  main_page.sink->set_gone(true);
  // The refusal shows only when something is sent, so a further mute is needed before the listener
  // is dropped.
  run_dictation_actions(*state, {DictationAction::mute(5)});
  EXPECT_FALSE(state->recording_listener.has_value());
}

TEST_F(SupervisorTest, ActionsRunInTheirOrder) {
  Page page;
  page_ready(page);
  calls->take();
  // The actions are given in an order no sorting would produce, and both Escape changes must
  // appear in their own places: off before the editor opens, on after the last notice.
  run_dictation_actions(
      *state, {DictationAction::notice(Notice::Transcribing),
               DictationAction::escape_shortcut(false), DictationAction::toggle_editor(),
               DictationAction::notice(Notice::Hide), DictationAction::escape_shortcut(true)});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"notice 3 0", "escape 0", "open_editor",
                                                     "notice 10 0", "escape 1"}));
  // The editor exists and has the focus: the toggle hides it.
  shared->editor->focused = true;
  run_dictation_actions(*state, {DictationAction::toggle_editor()});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"hide_editor"}));
}

// The limit counts Unicode scalars, not bytes. The first loop gives 100 * 4 = 400 scalars in 500
// bytes, so all of it is kept and the 600 scalars after it are dropped. A cut at 400 bytes would
// keep only 80 of the 100 repeats.
TEST(WebSearchTest, AThousandCharacterTextSearchesItsFirstFourHundredFormEncoded) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "ab ü";  // 4 scalars, 5 bytes
  for (int i = 0; i < 150; ++i) text += "xyz€";  // 600 more scalars
  std::string expected = "https://www.google.com/search?q=";
  for (int i = 0; i < 100; ++i) expected += "ab+%C3%BC";
  EXPECT_EQ(search_address(SearchEngine::Google, text), expected);
}

TEST(WebSearchTest, EveryEngineTakesTheQueryInQ) {
  struct Case {
    SearchEngine engine;
    const char* address;
    const char* name;
  };
  const Case cases[] = {
      {SearchEngine::Google, "https://www.google.com/search?q=a%2Bb%26c%3D%2F", "Google"},
      {SearchEngine::Bing, "https://www.bing.com/search?q=a%2Bb%26c%3D%2F", "Bing"},
      {SearchEngine::DuckDuckGo, "https://duckduckgo.com/?q=a%2Bb%26c%3D%2F", "DuckDuckGo"},
      {SearchEngine::Ecosia, "https://www.ecosia.org/search?q=a%2Bb%26c%3D%2F", "Ecosia"},
  };
  // The text holds characters with a meaning of their own in a query. Left as they are, the plus
  // would be read as a space and the ampersand would begin another parameter.
  for (const auto& c : cases) {
    EXPECT_EQ(search_address(c.engine, "a+b&c=/"), c.address);
    EXPECT_EQ(search_engine_name(c.engine), c.name);
  }
  // Form encoding differs from plain percent encoding in two ways seen here: a space becomes a
  // plus, and the tilde is escaped.
  EXPECT_EQ(form_urlencode("*-._ ~"), "*-._+%7E");
  // Each scalar here takes four bytes, so asking for one must return four of the eight bytes and
  // never split a sequence.
  EXPECT_EQ(first_scalars("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace pelu::dictation::testing
