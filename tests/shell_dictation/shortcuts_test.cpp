// The dictation shortcuts on the mock runtime: set_shortcut from the supervisor's
// thread (registration on the main thread), the handler's messages, failures and
// their retry, the Escape and restore shortcuts kept in line with the state, and
// the key watcher's link to the supervisor's channel.
#include <gtest/gtest.h>

#include <thread>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_shortcuts.h"
#include "pelu/shell/dictation/key_watcher_start.h"

namespace pelu::dictation {
namespace {

// The log target under which the expected failure records are looked up.
constexpr std::string_view kTarget = "pelu_med_desktop_lib::dictation";

// Only for text that parses, since the result is dereferenced without a check.
fw::Shortcut sc(std::string_view text) { return *fw::parse_shortcut(text); }

// Holds the mock runtime, both ends of the supervisor's channel and the shared state. The receiver
// has to live here, because a handler's message can only be read back while the channel is open.
struct ShortcutFixture {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  std::pair<DictationSender, DictationReceiver> queue = make_queue<DictationMsg>();
  std::shared_ptr<DictationShared> shared = std::make_shared<DictationShared>();

  // Runs `f` on a thread of its own, as the supervisor does, pumping the main
  // thread meanwhile.
  template <class F>
  auto off_main(F f) {
    std::optional<decltype(f())> result;
    std::thread t([&] { result = f(); });
    // The main thread has to keep working through its queue here. Joining at once would block it
    // while the other thread waits for a registration that only the main thread can carry out.
    EXPECT_TRUE(app->pump_until([&] { return result.has_value(); }));
    t.join();
    return *result;
  }
  void off_main_void(const std::function<void()>& f) {
    // The value only signals the end, since off_main waits for a result and an optional cannot
    // hold void.
    off_main([&] {
      f();
      return true;
    });
  }
  // Empties the channel and gives the message tags in order of arrival, so a second call sees only
  // what came later.
  std::vector<std::uint8_t> tags() {
    std::vector<std::uint8_t> out;
    while (auto m = queue.second.try_receive()) out.push_back(dictation_msg_tag(*m));
    return out;
  }
  bool registered(std::string_view text) { return app->global_shortcuts().is_registered(sc(text)); }
};

TEST(SetShortcut, RegistersOnTheMainThreadAndSendsOnPressOnly) {
  ShortcutFixture f;
  EXPECT_TRUE(f.off_main(
      [&] { return set_shortcut(f.app, f.queue.first, "ctrl+super+v", true, paste_last_msg); }));
  // The request came from another thread, yet the hot key calls themselves must all have been made
  // on the main thread.
  EXPECT_EQ(f.app->hot_keys().off_main_thread_calls(), 0);
  EXPECT_TRUE(f.app->hot_keys().press(sc("ctrl+super+v")));
  EXPECT_TRUE(f.app->hot_keys().release(sc("ctrl+super+v")));
  // The press and the release both reached the hot key, but there is one message, so the release
  // sent nothing.
  EXPECT_EQ(f.tags(), (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(f.off_main(
      [&] { return set_shortcut(f.app, f.queue.first, "ctrl+super+v", false, paste_last_msg); }));
  EXPECT_FALSE(f.registered("ctrl+super+v"));
}

TEST(SetShortcut, EachShortcutSendsItsMessage) {
  ShortcutFixture f;
  // Called on the main thread with nobody pumping, so the registration has to take place within
  // the call.
  ASSERT_TRUE(set_shortcut(f.app, f.queue.first, kEscapeShortcutText, true, escape_shortcut_msg));
  ASSERT_TRUE(set_shortcut(f.app, f.queue.first, kRestoreShortcutText, true, restore_original_msg));
  f.app->hot_keys().press(sc("escape"));
  f.app->hot_keys().press(sc("ctrl+super+z"));
  EXPECT_EQ(f.tags(), (std::vector<std::uint8_t>{1, 10}));
}

TEST(SetShortcut, AClosedChannelIsIgnoredByTheHandler) {
  ShortcutFixture f;
  ASSERT_TRUE(set_shortcut(f.app, f.queue.first, "ctrl+super+v", true, paste_last_msg));
  // Replacing the receiver closes the channel while the hot key is still registered; the press
  // must be handled although its message can no longer be delivered.
  f.queue.second = DictationReceiver();
  EXPECT_TRUE(f.app->hot_keys().press(sc("ctrl+super+v")));
}

TEST(SetShortcut, FailuresAreLoggedAndGiveFalse) {
  log::Capture logs;
  ShortcutFixture f;
  // The text already fails to parse, and the record names the modifier that was not understood.
  EXPECT_FALSE(set_shortcut(f.app, f.queue.first, "ctrl+hyper+v", true, paste_last_msg));
  EXPECT_TRUE(logs.contains(
      kTarget, "dictation: shortcut ctrl+hyper+v on=true: unknown modifier \"hyper\""));
  // Switching off a shortcut that was never registered counts as a failure too, which is why
  // ShortcutSide has to remember what it has registered.
  EXPECT_FALSE(set_shortcut(f.app, f.queue.first, "ctrl+super+v", false, paste_last_msg));
  EXPECT_TRUE(logs.contains(
      kTarget,
      "dictation: shortcut ctrl+super+v on=false: shortcut ctrl+super+v is not registered"));
  f.app->hot_keys().fail_next("taken by another program");
  EXPECT_FALSE(set_shortcut(f.app, f.queue.first, "ctrl+super+v", true, paste_last_msg));
  EXPECT_TRUE(
      logs.contains(kTarget, "dictation: shortcut ctrl+super+v on=true: taken by another program"));
  // An empty weak pointer stands for an app that is already gone, and the call has to give false
  // instead of using it.
  std::weak_ptr<fw::App> gone;
  EXPECT_FALSE(set_shortcut(gone, f.queue.first, "ctrl+super+v", true, paste_last_msg));
  // After the stop a call from another thread must come back with false and not wait for the main
  // thread.
  f.app->stop();
  EXPECT_FALSE(f.off_main(
      [&] { return set_shortcut(f.app, f.queue.first, "ctrl+super+v", true, paste_last_msg); }));
}

// The empty log at the end is the proof. A repeated registration or a repeated removal would be
// refused and logged, so the second calls must have stopped before reaching set_shortcut.
TEST(ShortcutSide, EscapeFollowsTheWantedStateAndIsSwitchedOnlyOnChange) {
  log::Capture logs;
  ShortcutFixture f;
  ShortcutSide side(f.app, f.queue.first, f.shared);
  f.off_main_void([&] { side.update_escape_shortcut(true); });
  EXPECT_TRUE(f.registered("escape"));
  // Already registered: no second registration (which would fail and log).
  f.off_main_void([&] { side.update_escape_shortcut(true); });
  f.off_main_void([&] { side.update_escape_shortcut(false); });
  EXPECT_FALSE(f.registered("escape"));
  f.off_main_void([&] { side.update_escape_shortcut(false); });
  EXPECT_TRUE(logs.records().empty());
}

// Walks through the conditions one by one: armed, a replaced text and an inserted text must all be
// there for the shortcut to exist, and losing one of them removes it again.
TEST(ShortcutSide, RestoreExistsWhileArmedWithBothTextsAndARefusalIsRetried) {
  ShortcutFixture f;
  ShortcutSide side(f.app, f.queue.first, f.shared);
  auto set_record = [&](bool replaced, bool inserted) {
    f.shared->restore.with([&](RestoreRecord& r) {
      // Wiping first makes a text that is not asked for absent, whatever the previous step left
      // behind.
      wipe_restore_record(r);
      if (replaced) replace_text(r.replaced, "alt");
      if (inserted) replace_text(r.inserted, "neu");
    });
  };
  set_record(true, true);
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_FALSE(f.registered("ctrl+super+z"));  // not armed
  f.shared->armed = true;
  // Applies to the next registration only. The side must not note the shortcut as registered after
  // the refusal, or the following update would see nothing to do and never try again.
  f.app->hot_keys().fail_next("refused");
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_FALSE(f.registered("ctrl+super+z"));
  EXPECT_FALSE(side.restore_registered());
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_TRUE(f.registered("ctrl+super+z"));
  // Still armed, but without the inserted text, so the update has to unregister the shortcut.
  set_record(true, false);
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_FALSE(f.registered("ctrl+super+z"));
  set_record(true, true);
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_TRUE(f.registered("ctrl+super+z"));
  f.shared->armed = false;
  f.off_main_void([&] { side.update_restore_shortcut(); });
  EXPECT_FALSE(f.registered("ctrl+super+z"));
}

// The link is made once and its flags are read afterwards, so the changes to the shared state must
// show through without making a new link.
TEST(KeyWatcherLink, SendsKeyEventsAndReadsTheSharedFlags) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  auto shared = std::make_shared<DictationShared>();
  auto link = key_watcher_link(sender, shared);
  EXPECT_FALSE(link.armed());
  shared->armed = true;
  EXPECT_TRUE(link.armed());
  EXPECT_FALSE(link.shutting_down());
  shared->shutting_down = true;
  EXPECT_TRUE(link.shutting_down());
  // A fixed time, far from the present, shows that the event carries the time it was given and not
  // the time of sending.
  const auto at = std::chrono::steady_clock::time_point(std::chrono::seconds(42));
  EXPECT_TRUE(link.send(KeyKind::SpaceKey, at));
  auto m = receiver.try_receive();
  ASSERT_TRUE(m);
  auto* key = std::get_if<msg::KeyEvent>(&*m);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->kind, KeyKind::SpaceKey);
  EXPECT_EQ(key->at, at);
  // With the receiver gone, send gives false, which tells the key watcher that its channel is
  // closed.
  receiver = DictationReceiver();
  EXPECT_FALSE(link.send(KeyKind::ChordUp, at));
}

}  // namespace
}  // namespace pelu::dictation
