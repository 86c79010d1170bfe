// The notices: kind, text and lifetime by type, the text fallbacks, the width
// rule in characters, the deadlines, and the accessibility prompt once per run.

#include "pelu/shell/dictation/notices.h"

#include <gtest/gtest.h>

#include "pelu/shell/dictation/dictation_windows.h"
#include "pelu/shell/tray_menus/window_events.h"
#include "window_fixture.h"

namespace pelu::shell::testing {
namespace {

using namespace std::chrono_literals;
using dictation::PageReason;
using dictation::ProblemReason;

// The reasons leave out the texts for a timeout and a failed microphone, so that the rows asking
// for them must end at the "failed" text.
dictation::Texts page_texts() {
  dictation::Texts t;
  t.listening = "Ich höre zu";
  t.listening_hands_free = "Freihändig";
  t.listening_command = "Befehl";
  t.working = "Arbeite";
  t.transcribing = "Schreibe";
  t.empty = "Nichts gehört";
  t.cancelled = "Abgebrochen";
  t.reasons = {{"quota_exceeded", "Kontingent erschöpft"}, {"failed", "Fehlgeschlagen"}};
  t.notices = {{"insert_permission", "Bitte Zugriff erlauben"},
               {"cleanup_failed", "Bereinigung fehlgeschlagen"}};
  return t;
}

// Each row gives a notice type with its argument and the expected outcome. The argument matters
// for types 8 and 9, where it selects the reason; type 42 stands for a number outside the table
// and is treated like type 0. No expiry means that the notice has no deadline of its own.
TEST(PickNotice, EachTypeByTheTable) {
  const auto t = page_texts();
  struct Row {
    std::uint8_t type, arg;
    const char* kind;
    const char* text;
    std::optional<std::chrono::milliseconds> expires;
  } rows[] = {
      {0, 0, "listening", "Ich höre zu", std::nullopt},
      {1, 0, "listening", "Freihändig", std::nullopt},
      {2, 0, "listening", "Befehl", std::nullopt},
      {3, 0, "working", "Schreibe", std::nullopt},
      {4, 0, "working", "Arbeite", std::nullopt},
      {5, 0, "info", "Nichts gehört", 1500ms},
      {6, 0, "info", "Abgebrochen", 1500ms},
      {7, 0, "info", "Bereinigung fehlgeschlagen", 4000ms},
      {8, 0, "problem", "Kontingent erschöpft", 4000ms},
      {8, 6, "problem", "Fehlgeschlagen", 4000ms},  // timeout has no text: failed
      {9, 4, "problem", "Bitte Zugriff erlauben", 4000ms},
      {9, 6, "problem", "Fehlgeschlagen", 4000ms},  // microphone_failed missing: failed
      {42, 0, "listening", "Ich höre zu", std::nullopt},
  };
  for (const auto& r : rows) {
    // The cast makes the trace print a number, because a std::uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(int(r.type));
    auto pick = pick_notice(t, r.type, r.arg);
    EXPECT_EQ(pick.kind, r.kind);
    EXPECT_EQ(pick.text, r.text);
    EXPECT_EQ(pick.expires_after, r.expires);
  }
}

// With only two texts filled in, the hands-free and command notices borrow the listening text, and
// the working notice of type 4 borrows the transcribing text.
TEST(PickNotice, EmptyTextsFallBack) {
  dictation::Texts t;
  t.listening = "Zuhören";
  t.transcribing = "Schreiben";
  EXPECT_EQ(pick_notice(t, 1, 0).text, "Zuhören");
  EXPECT_EQ(pick_notice(t, 2, 0).text, "Zuhören");
  EXPECT_EQ(pick_notice(t, 4, 0).text, "Schreiben");
  // No reasons at all: nothing to show.
  EXPECT_EQ(pick_notice(t, 9, 7).text, "");
  EXPECT_EQ(reason_text(t, PageReason::Offline), "");
}

// The expected widths fit 7 per character plus 60, held between 124 and 340. So 20 characters give
// 200 and 21 give 207, while 3 would give 81 and are raised to 124, and 60 would give 480 and are
// cut to 340.
TEST(IndicatorWidth, CountsCharactersNotBytes) {
  EXPECT_EQ(indicator_width("abc"), 124);
  EXPECT_EQ(indicator_width(std::string(20, 'x')), 200);
  EXPECT_EQ(indicator_width(std::string(60, 'x')), 340);
  EXPECT_EQ(indicator_width(std::string(21, 'x')), 207);
  // Twenty umlauts are forty bytes but twenty characters.
  std::string umlauts;
  for (int i = 0; i < 20; ++i) umlauts += "ü";
  EXPECT_EQ(indicator_width(umlauts), 200);
}

// Opens the dictation windows before each test, so that show_notice has an indicator to work on.
// One NoticeState is kept through a test, because the deadline of one notice is replaced or
// cleared by the next.
class ShowNoticeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open_dictation_windows_on_main(*app, {});
    // A fatal failure here skips the test body, which would otherwise dereference a null window.
    ASSERT_TRUE(app->window(kDictationIndicatorLabel));
  }
  std::shared_ptr<fw::mock::MockWindow> indicator() {
    return app->window(kDictationIndicatorLabel);
  }
  NoticeState state;
  // Deadlines are computed from the time passed in, so a fixed value makes them exact without any
  // waiting.
  NoticeClock::time_point now{};
};

TEST_F(ShowNoticeTest, ShowsTheTextAndSetsTheDeadline) {
  show_notice(app, page_texts(), state, 6, 0, now);
  // The deadline is there as soon as the call returns, whereas the script reaches the window only
  // once the main thread's queued work has run.
  EXPECT_EQ(state.deadline, now + 1500ms);
  app->run_pending();
  auto scripts = indicator()->scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(),
            R"(window.setIndicator && window.setIndicator({"kind":"info","text":"Abgebrochen"}))");
  // A listening notice after it clears the deadline, so the text stays.
  show_notice(app, page_texts(), state, 0, 0, now + 100ms);
  EXPECT_FALSE(state.deadline);
}

TEST_F(ShowNoticeTest, AnEmptyTextHidesTheIndicatorAndKeepsTheDeadline) {
  dictation::Texts t;
  show_notice(app, t, state, 5, 0, now);
  // The empty notice of type 5 keeps its 1500 ms although there is no text to show, so the
  // deadline does not depend on the text.
  EXPECT_EQ(state.deadline, now + 1500ms);
  app->run_pending();
  for (const auto& script : indicator()->scripts())
    EXPECT_EQ(script.find("setIndicator"), std::string::npos);
  // The last operation counts, since opening the window may have left others before it.
  auto ops = indicator()->operations();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), "order_out");
  // Type 10 carries no deadline and so clears the one that type 5 set.
  show_notice(app, t, state, 10, 0, now);
  EXPECT_FALSE(state.deadline);
}

TEST_F(ShowNoticeTest, TheAccessibilityPromptComesOncePerRun) {
  // Both calls ask for the same permission notice; only the first may reach the system prompt and
  // the request to post events, so both counters stay at 1.
  show_notice(app, page_texts(), state, 9,
              static_cast<std::uint8_t>(ProblemReason::InsertPermission), now);
  show_notice(app, page_texts(), state, 9,
              static_cast<std::uint8_t>(ProblemReason::InsertPermission), now);
  EXPECT_EQ(world.prompt.prompts(), 1u);
  EXPECT_EQ(world.prompt.post_requests(), 1u);
  EXPECT_TRUE(logs.has("dictation: notice=insert_permission"));
  EXPECT_TRUE(logs.has("dictation: insert permission requested, trusted=false post_events=false"));
}

TEST_F(ShowNoticeTest, WorkForAnIndicatorDestroyedMeanwhileDoesNothing) {
  // This only queues the window work, which leaves room to destroy the window before run_pending
  // carries it out.
  show_notice(app, page_texts(), state, 0, 0, now);
  // The window goes before the main thread gets to the queued work.
  ASSERT_TRUE(indicator()->destroy());
  EXPECT_NO_FATAL_FAILURE(app->run_pending());
  EXPECT_FALSE(app->window(kDictationIndicatorLabel));
}

}  // namespace
}  // namespace pelu::shell::testing
