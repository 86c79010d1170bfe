// Failure output names the machine's tags and fields.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

// `printed` is built with PrintToString rather than by calling describe, so each row takes the
// path a real failure message takes.
struct PrintCase {
  std::string printed;
  const char* expected;
};

TEST(FailureOutput, NamesTagsAndFields) {
  const PrintCase cases[] = {
      {::testing::PrintToString(A::start(true, 3)), "Start(capture, run 3)"},
      {::testing::PrintToString(A::stop(RunKind::HandsFree, 2)), "Stop(HandsFree, run 2)"},
      {::testing::PrintToString(A::problem(ProblemReason::RecordingMuteLost)),
       "ShowNotice(ProblemReason, RecordingMuteLost)"},
      {::testing::PrintToString(A::page_reason(PageReason::Offline)),
       "ShowNotice(PageReason, Offline)"},
      {::testing::PrintToString(A::notice(Notice::Listening)), "ShowNotice(Listening)"},
      {::testing::PrintToString(A::escape_shortcut(false)), "EscapeShortcut(off)"},
      {::testing::PrintToString(A::unmute(4)), "Unmute(request 4)"},
      {::testing::PrintToString(A::deliver_text()), "DeliverText()"},
      {::testing::PrintToString(E::result(PageReason::Timeout, Outcome::Empty, 5)),
       "Result(Timeout, Empty, run 5)"},
      {::testing::PrintToString(E::result_without_reason(Outcome::Text, 1)),
       "Result(no reason, Text, run 1)"},
      {::testing::PrintToString(E::mute_answer(Refusal::InRoom, false, 7)),
       "MuteAnswer(InRoom, not muted, request 7)"},
      {::testing::PrintToString(E::selection_unreadable(2)), "SelectionUnreadable(run 2)"},
      {::testing::PrintToString(E::record(true)), "Record(on)"},
      {::testing::PrintToString(E::chord_pressed()), "ChordPressed()"},
      // Bytes that name nothing stay visible.
      {::testing::PrintToString(DictationAction{ActionTag(40), 1, 0, 0}), "40?(a 1)"},
      {::testing::PrintToString(E::mute_answer(Refusal(9), true, 1)),
       "MuteAnswer(9?, muted, request 1)"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all the wrong rows. The comparison
  // is by content because one side is a std::string.
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(FailureOutput, AnActionListPrintsEveryAction) {
  // Start's capture byte is 0 here and still prints, as "no capture", while Hide's zero argument
  // is left out.
  const ActionList list = {A::start(false, 1), A::notice(Notice::Hide)};
  // The braces, spaces and commas between elements come from googletest's container printer, which
  // calls PrintTo for each element. The expected text therefore depends on ActionList being a type
  // googletest treats as a container.
  EXPECT_EQ(::testing::PrintToString(list), "{ Start(no capture, run 1), ShowNotice(Hide) }");
}

}  // namespace
}  // namespace pelu::dictation::test
