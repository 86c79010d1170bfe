// Reading the focused element and re-selecting a remembered range.

#include "pelu/dictation/platform/ax_selection.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace pelu::test {
namespace {

using dictation::Reselect;
using dictation::reselect_range;

// Exercises the accessibility helpers against the simulated desktop, where the editor in front
// supplies the text and selection of its field. Each test arranges the field or a failure first,
// then reads through focused_element or calls reselect_range, and compares the answer with the
// state the desktop holds afterwards. The count of live elements, shared through the desktop,
// shows whether the helpers gave back the references they took.
class AxTest : public DesktopTest {};

TEST_F(AxTest, FocusedElementSetsTheTimeoutAndReleasesTheSystemWideElement) {
  {
    auto element = dictation::focused_element(desktop.accessibility());
    ASSERT_TRUE(element.has_value());
    // One live element inside the block is the focused one still held here. The system-wide
    // element used to find it must already be gone, or the count would be two.
    EXPECT_EQ(desktop.live_elements(), 1);
  }
  EXPECT_EQ(desktop.messaging_timeout(), 0.3f);
  EXPECT_EQ(desktop.live_elements(), 0);
}

TEST_F(AxTest, NoFocusedElement) {
  desktop.set_frontmost(std::nullopt);
  EXPECT_FALSE(dictation::focused_element(desktop.accessibility()).has_value());
  // Putting the editor back in front leaves the failing system-wide element as the only reason for
  // the second empty result.
  desktop.set_frontmost(kEditor);
  desktop.set_system_wide_fails(true);
  EXPECT_FALSE(dictation::focused_element(desktop.accessibility()).has_value());
}

TEST_F(AxTest, AValueThatComesWithAnErrorCountsAsNone) {
  set_field("abc", {0, 3});
  auto element = dictation::focused_element(desktop.accessibility());
  ASSERT_TRUE(element);
  desktop.fail_attribute("AXSelectedText", platform::kAXErrorCannotComplete, true);
  EXPECT_FALSE(dictation::ax_selected_text(desktop.accessibility(), *element).has_value());
  desktop.clear_attribute_failures();
  // The same element answers once the failure is cleared, so the empty result above came from the
  // error and not from the field.
  EXPECT_EQ(dictation::ax_selected_text(desktop.accessibility(), *element), "abc");
}

TEST_F(AxTest, SelectedTextAndRangeInUtf16) {
  // "Puls " fills units 0 to 4, the emoji 5 and 6, the space 7 and "72" 8 and 9, so {5, 5} reaches
  // exactly to the end.
  set_field("Puls \xF0\x9F\x98\x80 72", {5, 5});  // an emoji is two units
  auto element = dictation::focused_element(desktop.accessibility());
  ASSERT_TRUE(element);
  EXPECT_EQ(dictation::ax_selected_text(desktop.accessibility(), *element), "\xF0\x9F\x98\x80 72");
  EXPECT_EQ(dictation::ax_selected_range(desktop.accessibility(), *element),
            (std::pair<std::int64_t, std::int64_t>{5, 5}));
}

struct ReselectCase {
  const char* name;
  const char* value;
  platform::CFRange selection;
  std::int64_t location;
  const char* text;
  Reselect expected;
  // Checked for failing cases too: a refused reselection must leave the user's caret where it was.
  platform::CFRange selection_after;
};

class ReselectTest : public AxTest, public ::testing::WithParamInterface<ReselectCase> {};

TEST_P(ReselectTest, Answers) {
  const ReselectCase& c = GetParam();
  set_field(c.value, c.selection);
  EXPECT_EQ(reselect_range(desktop.accessibility(), c.location, c.text), c.expected);
  EXPECT_EQ(field_selection(), c.selection_after);
  EXPECT_EQ(desktop.live_elements(), 0);
}

// In TextMoved the second space shifts the text, so units 3 to 8 hold " 120/8" and differ. In
// BeyondTheEnd the range would end at 3 + 6 = 9 in a text of 2 units. In EmojiCountsTwo the emoji
// takes units 2 and 3 and "!" unit 4, giving {2, 3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReselectTest,
    ::testing::Values(
        ReselectCase{
            "AlreadySelected", "RR 120/80", {3, 6}, 3, "120/80", Reselect::Selected, {3, 6}},
        ReselectCase{"SelectsIt", "RR 120/80", {9, 0}, 3, "120/80", Reselect::Selected, {3, 6}},
        ReselectCase{"TextMoved", "RR  120/80", {10, 0}, 3, "120/80", Reselect::Differs, {10, 0}},
        ReselectCase{"BeyondTheEnd", "RR", {2, 0}, 3, "120/80", Reselect::NotPossible, {2, 0}},
        ReselectCase{
            "NegativeLocation", "RR 120/80", {9, 0}, -1, "120/80", Reselect::NotPossible, {9, 0}},
        ReselectCase{"EmojiCountsTwo",
                     "x \xF0\x9F\x98\x80!",
                     {5, 0},
                     2,
                     "\xF0\x9F\x98\x80!",
                     Reselect::Selected,
                     {2, 3}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AxTest, ReselectWithoutFocusOrRangeIsNotPossible) {
  set_field("RR 120/80", {9, 0});
  desktop.fail_attribute("AXSelectedTextRange", platform::kAXErrorNoValue);
  EXPECT_EQ(reselect_range(desktop.accessibility(), 3, "120/80"), Reselect::NotPossible);
  desktop.clear_attribute_failures();
  desktop.set_frontmost(std::nullopt);
  EXPECT_EQ(reselect_range(desktop.accessibility(), 3, "120/80"), Reselect::NotPossible);
}

TEST_F(AxTest, ReselectThatCannotSetTheRangeIsNotPossible) {
  platform::sim::SimApp app = *desktop.app(kEditor);
  app.field->settable.erase("AXSelectedTextRange");
  app.field->value = platform::utf16_from_utf8("RR 120/80");
  // The text at 3 matches, so the attribute that cannot be set is all that stands in the way.
  app.field->selection = {9, 0};
  desktop.put_app(app);
  EXPECT_EQ(reselect_range(desktop.accessibility(), 3, "120/80"), Reselect::NotPossible);
}

}  // namespace
}  // namespace pelu::test
