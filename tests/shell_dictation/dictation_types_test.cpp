/*
 * Pins the agreed shapes of the dictation types: the index of message alternatives in their
 * variant, the packed 64-bit insert request, and the starting and wiped states of the shared
 * records. The index and copy rules are checked while compiling, so breaking one stops the build.
 * The remaining checks build the types directly, without running a supervisor or an insert worker.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/insert_request.h"

namespace pelu::dictation {
namespace {

template <std::size_t Tag, class T>
constexpr bool tag_is = std::is_same_v<std::variant_alternative_t<Tag, DictationMsg>, T>;

// An alternative added or moved ahead of one listed here shifts its index and stops the build. A
// size of 22 with Quit at 21 keeps Quit last.
static_assert(tag_is<0, msg::KeyEvent> && tag_is<3, msg::Listen> && tag_is<5, msg::Result> &&
              tag_is<6, msg::Selection> && tag_is<7, msg::Answer> && tag_is<12, msg::PageGone> &&
              tag_is<15, msg::RecordingListenerGone> && tag_is<19, msg::Inserted> &&
              tag_is<21, msg::Quit> && std::variant_size_v<DictationMsg> == 22);
static_assert(!std::is_copy_constructible_v<SecretText>);
static_assert(!std::is_copy_constructible_v<msg::Result>, "a result's text is never copied");

// The lowest bits hold the kind, bit 8 the activate flag and the upper 32 bits a pid or a run. So
// 0x101 is kind 1 plus 0x100 for activate, with 4242 above both.
TEST(InsertRequestTest, WordLayout) {
  struct Case {
    InsertRequest request;
    std::uint64_t word;
  };
  const Case cases[] = {
      {InsertRequest::insert_last(), 0},
      {InsertRequest::insert_into(4242, false), (4242ull << 32) | 1},
      {InsertRequest::insert_into(4242, true), (4242ull << 32) | 0x101},
      {InsertRequest::read_selection(0xFFFFFFFFu), (0xFFFFFFFFull << 32) | 2},
      {InsertRequest::restore_original(), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.word, c.word);
  const auto into = InsertRequest::insert_into(77, true);
  EXPECT_EQ(into.kind(), InsertKind::InsertInto);
  EXPECT_TRUE(into.activate());
  EXPECT_EQ(into.pid(), 77);
  EXPECT_EQ(InsertRequest::read_selection(9).run(), 9u);
  EXPECT_EQ(InsertRequest::read_selection(9).kind(), InsertKind::ReadSelection);
}

TEST(DictationSharedTest, StartsAsSetupExpects) {
  DictationShared shared;
  EXPECT_FALSE(shared.enabled);
  EXPECT_FALSE(shared.armed);
  EXPECT_EQ(shared.page_status.load(), 2);
  EXPECT_FALSE(shared.editor->focused);
  EXPECT_FALSE(shared.editor->return_app.with([](auto& pid) { return pid.has_value(); }));
  EXPECT_FALSE(shared.last_text.with([](HeldText& t) { return t.has_value(); }));
}

TEST(DictationSharedTest, WipeRestoreRecordClearsEveryField) {
  RestoreRecord record;
  record.located = true;
  record.location = 12;
  record.replaced.emplace("Wort");
  record.inserted.emplace("Satz");
  record.pid_known = true;
  record.pid = 99;
  wipe_restore_record(record);
  EXPECT_FALSE(record.located);
  EXPECT_EQ(record.location, 0);
  EXPECT_FALSE(record.replaced);
  EXPECT_FALSE(record.inserted);
  EXPECT_FALSE(record.pid_known);
  EXPECT_EQ(record.pid, 0);
}

TEST(DictationMsgTest, SendingToAnEndedSupervisorIsSilent) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  // The receiver is closed first, so both sends below meet an ended queue; the test passes if
  // neither throws nor crashes.
  receiver.close();
  send_dictation_msg(sender, msg::Quit{});
  DictationHandle handle{sender, std::make_shared<DictationShared>()};
  handle.send(msg::PasteLast{});
  SUCCEED();
}

}  // namespace
}  // namespace pelu::dictation
