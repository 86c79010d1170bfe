// The copy fallback: Command+C, the copied text, the user's pasteboard put back,
// files, applications that never answer, and late answers that must not replace
// the user's pasteboard.

#include "pelu/dictation/platform/copy_selection.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace pelu::test {
namespace {

using dictation::copy_selection;
using dictation::LateCopyGuard;
using platform::sim::SimCopyAnswer;
using std::chrono::milliseconds;

class CopyTest : public DesktopTest {
 protected:
  void set_copy(SimCopyAnswer answer, milliseconds delay,
                std::optional<std::string> file = std::nullopt) {
    platform::sim::SimApp app = *desktop.app(kEditor);
    app.copy = answer;
    app.copy_delay = delay;
    app.copy_file_url = std::move(file);
    desktop.put_app(app);
  }
  // The editor's field with its selection, the editor's answer to Command+C and
  // another application's items on the pasteboard.
  void arrange(std::string_view value, platform::CFRange selection, SimCopyAnswer answer,
               milliseconds delay, std::optional<std::string> file = std::nullopt) {
    set_field(value, selection);
    set_copy(answer, delay, std::move(file));
    desktop.set_pasteboard(others_items());
  }
  LateCopyGuard guard;
};

TEST_F(CopyTest, CopiesTheSelectionAndPutsThePasteboardBack) {
  arrange("RR 120/80 mmHg", {3, 6}, SimCopyAnswer::Answer, milliseconds(30));
  auto s = services();

  EXPECT_EQ(copy_selection(s, guard), "120/80");
  EXPECT_EQ(desktop.pasteboard_items(), without_promised(others_items()));
  EXPECT_FALSE(guard.armed());
  EXPECT_TRUE(logs.never_mentions("120/80"));
}

TEST_F(CopyTest, ACopiedFileGivesNoText) {
  arrange("", {0, 0}, SimCopyAnswer::Answer, milliseconds(0), "file:///Users/a/Befund.pdf");
  auto s = services();
  EXPECT_EQ(copy_selection(s, guard), "");
  EXPECT_EQ(desktop.pasteboard_items(), without_promised(others_items()));
}

TEST_F(CopyTest, NoAnswerGivesAnEmptyTextAndLeavesThePasteboardUntouched) {
  arrange("RR 120/80", {3, 6}, SimCopyAnswer::Never, milliseconds(0));
  const auto history = desktop.pasteboard_history().size();
  auto s = services();

  EXPECT_EQ(copy_selection(s, guard), "");
  EXPECT_EQ(clock.elapsed(), milliseconds(400));
  EXPECT_EQ(desktop.pasteboard_history().size(), history);
  EXPECT_EQ(desktop.pasteboard_items(), others_items());
  // The guard gives up after its time without touching anything.
  clock.advance(dictation::kLateCopyGuard);
  EXPECT_FALSE(guard.check(desktop.pasteboard(), clock.now()));
  EXPECT_FALSE(guard.armed());
  EXPECT_EQ(desktop.pasteboard_history().size(), history);
}

TEST_F(CopyTest, ALateAnswerDoesNotReplaceTheUsersPasteboard) {
  arrange("RR 120/80", {3, 6}, SimCopyAnswer::Answer, milliseconds(1500));
  auto s = services();

  EXPECT_EQ(copy_selection(s, guard), "");
  ASSERT_TRUE(guard.armed());
  // Still waiting: nothing arrived yet.
  EXPECT_FALSE(guard.check(desktop.pasteboard(), clock.now()));
  clock.advance(milliseconds(1200));
  // The application's copy lands now; the guard undoes it.
  EXPECT_EQ(desktop.pasteboard_items().size(), 1u);
  EXPECT_TRUE(guard.check(desktop.pasteboard(), clock.now()));
  EXPECT_EQ(desktop.pasteboard_items(), without_promised(others_items()));
  EXPECT_FALSE(guard.armed());
  EXPECT_TRUE(logs.has("dictation: late copy answer undone"));
  // The user's own copy afterwards stays.
  desktop.set_pasteboard({{{std::string(platform::NSPasteboardTypeString), bytes("eigene Kopie")}}},
                         "app 700");
  EXPECT_FALSE(guard.check(desktop.pasteboard(), clock.now()));
  EXPECT_EQ(desktop.pasteboard_items().size(), 1u);
}

TEST_F(CopyTest, TheNextCopyUndoesALateAnswerBeforeItNotesThePasteboard) {
  arrange("RR 120/80", {3, 6}, SimCopyAnswer::Answer, milliseconds(1000));
  auto s = services();
  EXPECT_EQ(copy_selection(s, guard), "");
  clock.advance(milliseconds(700));
  // The late copy has landed, nobody looked yet; the next read must not take it
  // for the user's pasteboard.
  set_copy(SimCopyAnswer::Answer, milliseconds(0));
  EXPECT_EQ(copy_selection(s, guard), "120/80");
  EXPECT_EQ(desktop.pasteboard_items(), without_promised(others_items()));
}

TEST_F(CopyTest, TwoChangesMeanSomeoneElseWroteAndTheGuardStandsDown) {
  arrange("RR 120/80", {3, 6}, SimCopyAnswer::Answer, milliseconds(1000));
  auto s = services();
  EXPECT_EQ(copy_selection(s, guard), "");
  clock.advance(milliseconds(700));
  const platform::sim::SimPasteboardItem mine{
      {std::string(platform::NSPasteboardTypeString), bytes("meins")}};
  desktop.set_pasteboard({mine}, "app 700");
  EXPECT_FALSE(guard.check(desktop.pasteboard(), clock.now()));
  EXPECT_FALSE(guard.armed());
  EXPECT_EQ(desktop.pasteboard_items(), std::vector<platform::sim::SimPasteboardItem>{mine});
}

TEST_F(CopyTest, EventsThatCannotBePostedGiveAnEmptyText) {
  set_field("RR 120/80", {3, 6});
  keyboard.fail_next_events(4);
  desktop.set_pasteboard(others_items());
  auto s = services();
  EXPECT_EQ(copy_selection(s, guard), "");
  EXPECT_EQ(desktop.pasteboard_items(), others_items());
}

}  // namespace
}  // namespace pelu::test
