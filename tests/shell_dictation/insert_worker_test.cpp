// The insert worker's requests against the simulated desktop: every kind with
// its failures, the restore record's life, the restore of the original, and the
// worker thread's channel handling.

#include "pelu/shell/dictation/insert_worker.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace pelu::test {
namespace {

using dictation::DictationShared;
using dictation::Editability;
using dictation::InsertFailure;
using dictation::InsertRequest;
using dictation::InsertWorker;
using dictation::SelectionMark;
namespace msg = dictation::msg;

// Runs the insert worker on the test's own thread against the simulated desktop, with a second
// application that can take the front. Tests prepare the shared state, call perform and compare
// its reply with the field and the restore record.
class WorkerTest : public DesktopTest {
 protected:
  static constexpr std::int32_t kOther = 777;

  WorkerTest() {
    platform::sim::SimApp other;
    other.pid = kOther;
    other.name = "Other";
    other.field = platform::sim::SimTextField{};
    desktop.put_app(other);
  }

  dictation::InsertServices insert_services() {
    // Work meant for the main thread runs at once on the calling thread, and returning true
    // reports that it ran. The frontmost check and the activation go to the simulated desktop.
    dictation::InsertMain main{[](const std::function<void()>& w) {
                                 w();
                                 return true;
                               },
                               [this] { return desktop.frontmost(); },
                               [this](std::int32_t pid) { desktop.activate(pid); }};
    return {desktop.accessibility(),
            desktop.pasteboard(),
            keyboard,
            desktop.secure_input(),
            clock,
            main};
  }

  void set_last_text(std::string_view text) {
    shared->last_text.with([&](dictation::HeldText& held) { dictation::replace_text(held, text); });
  }
  // True only when both halves needed for a restore are present: the replaced original and the
  // text inserted over it.
  bool record_has_both() {
    return shared->restore.with(
        [](dictation::RestoreRecord& r) { return r.replaced && r.inserted; });
  }

  // Must stay declared before the worker, because members are initialised in declaration order and
  // the worker is built from this pointer.
  std::shared_ptr<DictationShared> shared = std::make_shared<DictationShared>();
  InsertWorker worker{insert_services(), shared};
};

TEST_F(WorkerTest, KindZeroWithoutALastTextSendsNothing) {
  // Without a last text this kind gives no reply at all, unlike an insert into a named
  // application, which answers Blocked in the same situation.
  EXPECT_FALSE(worker.perform(InsertRequest::insert_last()).has_value());
  EXPECT_TRUE(posted().empty());
}

TEST_F(WorkerTest, KindZeroPastesTheLastText) {
  // The cursor stands at 8, right after the trailing space, so the pasted word has to land at the
  // end of the field.
  set_field("Befund: ", {8, 0});
  set_last_text("unauffällig");
  auto reply = worker.perform(InsertRequest::insert_last());
  ASSERT_TRUE(reply);
  auto* inserted = std::get_if<msg::Inserted>(&*reply);
  ASSERT_TRUE(inserted && inserted->outcome.has_value());
  EXPECT_EQ(field_value(), "Befund: unauffällig");
  // Dictated text must not reach the log, even when the insert succeeds.
  EXPECT_TRUE(logs.never_mentions("unauffällig"));
}

TEST_F(WorkerTest, KindZeroUnderSecureInputIsBlocked) {
  set_last_text("geheim");
  desktop.set_secure_input(true);
  auto reply = worker.perform(InsertRequest::insert_last());
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<msg::Inserted>(*reply).outcome, std::unexpected(InsertFailure::Blocked));
}

struct IntoCase {
  const char* name;
  bool last_text;
  bool activate;
  bool refuse_activation;
  bool other_in_front;
  // Empty means the insert is expected to succeed and the field to hold the last text.
  std::optional<InsertFailure> failure;
};

// Each case sets who is in front, whether activation is asked for and whether the desktop refuses
// it. A failed insert must leave the editor's field empty, so a wrong paste shows as well as a
// wrong reply.
class InsertIntoTest : public WorkerTest, public ::testing::WithParamInterface<IntoCase> {};

TEST_P(InsertIntoTest, Answers) {
  const IntoCase& c = GetParam();
  if (c.last_text) set_last_text("Text");
  set_field("", {0, 0});
  if (c.other_in_front) desktop.set_frontmost(kOther);
  desktop.set_activation_refused(c.refuse_activation);
  auto reply = worker.perform(InsertRequest::insert_into(kEditor, c.activate));
  ASSERT_TRUE(reply);
  const auto& outcome = std::get<msg::Inserted>(*reply).outcome;
  if (c.failure) {
    EXPECT_EQ(outcome, std::unexpected(*c.failure));
    EXPECT_EQ(field_value(), "");
  } else {
    EXPECT_TRUE(outcome.has_value());
    EXPECT_EQ(field_value(), "Text");
  }
}

// NotInFront and ActivatedFirst differ only in the activate flag, which turns Moved into success.
// ActivationRefused then shows that asking alone isn't enough: the target must really come to the
// front. NoLastText has the editor in front, so only the missing text can block it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertIntoTest,
    ::testing::Values(IntoCase{"InFront", true, false, false, false, std::nullopt},
                      IntoCase{"NotInFront", true, false, false, true, InsertFailure::Moved},
                      IntoCase{"ActivatedFirst", true, true, false, true, std::nullopt},
                      IntoCase{"ActivationRefused", true, true, true, true, InsertFailure::Moved},
                      IntoCase{"NoLastText", false, false, false, false, InsertFailure::Blocked}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WorkerTest, ActivationThatFailsWaits800MsThenMoved) {
  set_last_text("Text");
  desktop.set_frontmost(kOther);
  desktop.set_activation_refused(true);
  worker.perform(InsertRequest::insert_into(kEditor, true));
  // The clock is the test's own, so the worker's whole wait for the application to come forward
  // can be compared exactly and takes no real time.
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(800));
}

// A command run over a selected "120/80": read, replace, restore.
class CommandRunTest : public WorkerTest {
 protected:
  void read_and_replace() {
    // The selection starts at 3, after "RR ", and covers the six characters of "120/80". The same
    // location and text are what a later insert has to find again.
    set_field("RR 120/80 mmHg", {3, 6});
    auto selection = worker.perform(InsertRequest::read_selection(9));
    ASSERT_TRUE(selection);
    const auto& s = std::get<msg::Selection>(*selection);
    ASSERT_EQ(s.run, 9u);
    ASSERT_EQ(s.located, SelectionMark::Located);
    ASSERT_EQ(s.location, 3);
    ASSERT_EQ(s.text.view(), "120/80");
    ASSERT_EQ(s.pid, kEditor);
    ASSERT_EQ(s.editability, Editability::Yes);
    set_last_text("130/85");
    // The user moved the cursor meanwhile; the insert selects the word again.
    set_field("RR 120/80 mmHg", {14, 0});
    // The cursor now stands at 14, the end of the field. The replacement still lands at 3, so the
    // insert goes by the recorded location and not by the current cursor.
    auto inserted = worker.perform(InsertRequest::insert_into(kEditor, false));
    ASSERT_TRUE(inserted);
    ASSERT_TRUE(std::get<msg::Inserted>(*inserted).outcome.has_value());
    ASSERT_EQ(field_value(), "RR 130/85 mmHg");
    ASSERT_TRUE(record_has_both());
  }
};

TEST_F(CommandRunTest, RestorePutsTheOriginalBackAndWipesTheRecord) {
  read_and_replace();
  // The cursor is put at the end again, so the restore must find the inserted text by its record
  // rather than by a selection left over from the insert.
  set_field("RR 130/85 mmHg", {14, 0});
  auto restored = worker.perform(InsertRequest::restore_original());
  ASSERT_TRUE(restored);
  EXPECT_TRUE(std::get<msg::Restored>(*restored).succeeded);
  EXPECT_EQ(field_value(), "RR 120/80 mmHg");
  // A successful restore uses up the record, which keeps a second restore from overwriting
  // whatever the user has typed since.
  EXPECT_FALSE(record_has_both());
  // Nothing left to restore: no answer.
  EXPECT_FALSE(worker.perform(InsertRequest::restore_original()).has_value());
  EXPECT_TRUE(logs.never_mentions("120/80"));
  EXPECT_TRUE(logs.never_mentions("130/85"));
}

TEST_F(CommandRunTest, RestoreWithAnotherApplicationInFrontIsRefusedAndTheRecordStays) {
  read_and_replace();
  desktop.set_frontmost(kOther);
  // The other application gets text of its own, so a restore pasted into the wrong window would
  // show up in it.
  set_field("Notiz", {5, 0}, kOther);
  auto restored = worker.perform(InsertRequest::restore_original());
  ASSERT_TRUE(restored);
  EXPECT_FALSE(std::get<msg::Restored>(*restored).succeeded);
  EXPECT_EQ(field_value(kOther), "Notiz");
  EXPECT_EQ(field_value(), "RR 130/85 mmHg");
  // The refusal must not cost the user the original: the record stays complete and the second
  // attempt below relies on it.
  EXPECT_TRUE(record_has_both());
  // Back in the editor the shortcut works.
  desktop.set_frontmost(kEditor);
  restored = worker.perform(InsertRequest::restore_original());
  EXPECT_TRUE(std::get<msg::Restored>(*restored).succeeded);
  EXPECT_EQ(field_value(), "RR 120/80 mmHg");
}

TEST_F(CommandRunTest, RestoreAfterTheInsertedTextMovedIsRefusedAndTheRecordStays) {
  read_and_replace();
  // The five characters of "Neu: " push the inserted text from 3 to 8. The recorded location no
  // longer holds "130/85", so restoring there would overwrite other text.
  set_field("Neu: RR 130/85 mmHg", {19, 0});
  auto restored = worker.perform(InsertRequest::restore_original());
  ASSERT_TRUE(restored);
  EXPECT_FALSE(std::get<msg::Restored>(*restored).succeeded);
  EXPECT_EQ(field_value(), "Neu: RR 130/85 mmHg");
  EXPECT_TRUE(record_has_both());
}

// Secure input blocks the restore but says nothing about the text itself, so the record is kept
// for a later attempt.
TEST_F(CommandRunTest, RestoreUnderSecureInputFailsAndKeepsTheRecord) {
  read_and_replace();
  desktop.set_secure_input(true);
  auto restored = worker.perform(InsertRequest::restore_original());
  EXPECT_FALSE(std::get<msg::Restored>(*restored).succeeded);
  EXPECT_TRUE(record_has_both());
}

TEST_F(CommandRunTest, InsertIsRefusedWhenTheSelectedWordMoved) {
  set_field("RR 120/80 mmHg", {3, 6});
  worker.perform(InsertRequest::read_selection(9));
  set_last_text("130/85");
  // The added colon moves the word from 3 to 4. The word still exists in the field, but not at the
  // recorded location, so the insert answers Moved and changes nothing.
  set_field("RR: 120/80 mmHg", {15, 0});
  auto inserted = worker.perform(InsertRequest::insert_into(kEditor, false));
  EXPECT_EQ(std::get<msg::Inserted>(*inserted).outcome, std::unexpected(InsertFailure::Moved));
  EXPECT_EQ(field_value(), "RR: 120/80 mmHg");
}

TEST_F(WorkerTest, SelectionOfAWebPageIsCopied) {
  platform::sim::SimApp web = *desktop.app(kEditor);
  web.field->role = "AXWebArea";
  // Accessibility gives no selected text here, which leaves copying through the pasteboard as the
  // way to read it.
  web.field->hides_selected_text = true;
  web.field->dom_classes = std::vector<std::string>{"editor"};
  web.field->settable.clear();
  web.field->value = platform::utf16_from_utf8("Anamnese ohne Befund");
  // "Anamnese " takes nine characters, so location 9 with length 4 selects "ohne".
  web.field->selection = {9, 4};
  desktop.put_app(web);
  desktop.set_pasteboard(others_items());

  auto reply = worker.perform(InsertRequest::read_selection(4));
  const auto& s = std::get<msg::Selection>(*reply);
  EXPECT_EQ(s.text.view(), "ohne");
  EXPECT_EQ(s.located, SelectionMark::NotLocated);
  EXPECT_EQ(s.editability, Editability::No);
  // The copy passes through the user's pasteboard, so its former items must be back afterwards,
  // apart from the promised ones.
  EXPECT_EQ(desktop.pasteboard_items(), without_promised(others_items()));
  // A selection that is not located cannot be restored later.
  EXPECT_TRUE(
      shared->restore.with([](dictation::RestoreRecord& r) { return r.replaced && !r.located; }));
}

TEST_F(WorkerTest, SecureInputMakesTheSelectionUnreadableAndTouchesNothing) {
  set_field("Passwort", {0, 8});
  desktop.set_pasteboard(others_items());
  // The count of pasteboard changes is compared as well as the posted input, so even a copy that
  // put the old content back afterwards would be noticed.
  const auto history = desktop.pasteboard_history().size();
  desktop.set_secure_input(true);
  auto reply = worker.perform(InsertRequest::read_selection(5));
  const auto& s = std::get<msg::Selection>(*reply);
  EXPECT_EQ(s.located, SelectionMark::Unreadable);
  EXPECT_TRUE(s.text.empty());
  EXPECT_EQ(desktop.pasteboard_history().size(), history);
  EXPECT_TRUE(posted().empty());
  // An unreadable selection must leave no original in the record, or a later restore could act on
  // text that was never read.
  EXPECT_FALSE(
      shared->restore.with([](dictation::RestoreRecord& r) { return r.replaced.has_value(); }));
  EXPECT_TRUE(logs.has("dictation: selection not readable, secure input"));
}

struct RoleCase {
  const char* role;
  bool value_settable;
  Editability expected;
};

// Starts from the fixture's editor and changes only the role, the settable attributes and the
// selected text, so the answer depends on the role and on whether the value can be set.
class EditabilityTest : public WorkerTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(EditabilityTest, FollowsTheRole) {
  const RoleCase& c = GetParam();
  platform::sim::SimApp app = *desktop.app(kEditor);
  app.field->role = c.role;
  // The selection range is settable in each case, so it can't be what tells the cases apart; only
  // AXValue is added or left out.
  app.field->settable = {"AXSelectedTextRange"};
  if (c.value_settable) app.field->settable.insert("AXValue");
  app.field->value = u"abc";
  app.field->selection = {0, 1};
  desktop.put_app(app);
  auto reply = worker.perform(InsertRequest::read_selection(1));
  EXPECT_EQ(std::get<msg::Selection>(*reply).editability, c.expected);
}

// A settable value counts only for the text roles: it makes AXTextArea and AXComboBox editable,
// while AXTextField without it is Unknown. AXStaticText stays No and AXGroup stays Unknown even
// though their value is settable.
INSTANTIATE_TEST_SUITE_P(Roles, EditabilityTest,
                         ::testing::Values(RoleCase{"AXTextArea", true, Editability::Yes},
                                           RoleCase{"AXTextField", false, Editability::Unknown},
                                           RoleCase{"AXComboBox", true, Editability::Yes},
                                           RoleCase{"AXStaticText", true, Editability::No},
                                           RoleCase{"AXButton", false, Editability::No},
                                           RoleCase{"AXGroup", true, Editability::Unknown}),
                         [](const auto& p) { return std::string(p.param.role); });

TEST_F(WorkerTest, TheThreadEndsWhenItsChannelCloses_AndWhenTheSupervisorIsGone) {
  {
    auto [insert_tx, insert_rx] = dictation::make_queue<InsertRequest>();
    auto [msg_tx, msg_rx] = dictation::make_queue<dictation::DictationMsg>();
    set_last_text("x");
    auto thread =
        dictation::start_insert_worker(std::move(insert_rx), msg_tx, insert_services(), shared);
    ASSERT_TRUE(thread.has_value());
    insert_tx.send(InsertRequest::insert_last());
    // Waiting for the reply proves that the request was handled before the channel is closed.
    auto reply = msg_rx.receive();
    ASSERT_TRUE(reply && std::holds_alternative<msg::Inserted>(*reply));
    // Dropping the test's only sender closes the request channel, which ends the worker's loop.
    // Without it the join would wait forever.
    insert_tx = {};
    thread->join();
  }
  {
    auto [insert_tx, insert_rx] = dictation::make_queue<InsertRequest>();
    auto [msg_tx, msg_rx] = dictation::make_queue<dictation::DictationMsg>();
    auto thread =
        dictation::start_insert_worker(std::move(insert_rx), msg_tx, insert_services(), shared);
    ASSERT_TRUE(thread.has_value());
    msg_tx = {};
    msg_rx.close();
    // The request channel stays open in this block, so only the failed reply can end the thread.
    // It relies on the last text set in the first block, since this kind sends no reply without
    // one.
    insert_tx.send(InsertRequest::insert_last());
    thread->join();  // the reply could not be sent: the worker ended
  }
}

}  // namespace
}  // namespace pelu::test
