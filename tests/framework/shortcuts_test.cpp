// The global-shortcut service: the text syntax, registration on the main thread
// (also for a caller on another thread, which waits), presses and releases, and
// its failures, on the mock runtime's hot keys.
#include "pelu/framework/shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pelu/framework/mock/mock_app.h"

namespace pelu::fw {
namespace {

TEST(ParseShortcut, AcceptsTheSyntax) {
  // The canonical text lists modifiers in a fixed order, whatever the input order, in lower case
  // and without spaces. " Control + Option + Space " loses its spaces, the aliases become ctrl and
  // alt, and the result is "ctrl+alt+space".
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* key;
    const char* canonical;
  };
  const Case cases[] = {
      {"Escape", 0, "escape", "escape"},
      {"esc", 0, "escape", "escape"},
      {"ctrl+super+v", kShortcutControl | kShortcutSuper, "v", "ctrl+super+v"},
      {"super+ctrl+Z", kShortcutControl | kShortcutSuper, "z", "ctrl+super+z"},
      {" Control + Option + Space ", kShortcutControl | kShortcutAlt, "space", "ctrl+alt+space"},
      {"cmd+shift+return", kShortcutSuper | kShortcutShift, "enter", "shift+super+enter"},
      {"command+F12", kShortcutSuper, "f12", "super+f12"},
      {"alt+7", kShortcutAlt, "7", "alt+7"},
  };
  for (const auto& c : cases) {
    auto s = parse_shortcut(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(s->key, c.key) << c.text;
    EXPECT_EQ(s->text(), c.canonical) << c.text;
    // Canonical text has to parse back to an equal shortcut, so it can be stored and read again.
    EXPECT_EQ(parse_shortcut(s->text()), s) << c.text;
  }
}

TEST(ParseShortcut, RefusesWhatIsNoShortcut) {
  // The groups are: nothing at all, an empty part around a plus, modifiers without a key, an
  // unknown or repeated modifier, a key that does not exist, two keys, and a letter outside ASCII.
  // "f01" shows that function keys take no leading zero.
  const char* cases[] = {"",     "   ",        "ctrl+",   "+v",          "ctrl++v",
                         "ctrl", "ctrl+shift", "hyper+v", "ctrl+ctrl+v", "ctrl+vv",
                         "f13",  "f0",         "f01",     "ctrl+v+x",    "ctrl+ä"};
  for (const char* text : cases) EXPECT_FALSE(parse_shortcut(text)) << text;
  EXPECT_FALSE(parse_shortcut(std::string(65, 'a')));
  // The message quotes the part that was wrong, not the whole text.
  EXPECT_EQ(parse_shortcut("hyper+v").error(), "unknown modifier \"hyper\"");
}

// For text known to be valid; the result is dereferenced without a check.
Shortcut sc(const char* text) { return *parse_shortcut(text); }

TEST(GlobalShortcuts, PressAndReleaseReachTheHandler) {
  auto app = mock::MockApp::create();
  std::vector<std::pair<std::string, ShortcutState>> seen;
  ASSERT_TRUE(app->global_shortcuts().register_shortcut(
      sc("ctrl+super+v"),
      [&](const Shortcut& s, ShortcutEvent e) { seen.emplace_back(s.text(), e.state); }));
  // Registered as ctrl+super+v and found as super+ctrl+v: the parsed combination counts, not the
  // order in the text.
  EXPECT_TRUE(app->global_shortcuts().is_registered(sc("super+ctrl+v")));
  EXPECT_TRUE(app->hot_keys().press(sc("ctrl+super+v")));
  EXPECT_TRUE(app->hot_keys().release(sc("ctrl+super+v")));
  // press() tells whether a registered shortcut took the key, so an unknown combination gives
  // false.
  EXPECT_FALSE(app->hot_keys().press(sc("ctrl+super+z")));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, ShortcutState>>{
                      {"ctrl+super+v", ShortcutState::Pressed},
                      {"ctrl+super+v", ShortcutState::Released}}));
  ASSERT_TRUE(app->global_shortcuts().unregister_shortcut(sc("ctrl+super+v")));
  EXPECT_FALSE(app->global_shortcuts().is_registered(sc("ctrl+super+v")));
  EXPECT_FALSE(app->hot_keys().press(sc("ctrl+super+v")));
  // The press after the unregistration did not reach the handler.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(GlobalShortcuts, TwiceOrNotRegisteredOrRefusedAreErrors) {
  auto app = mock::MockApp::create();
  auto& service = app->global_shortcuts();
  ASSERT_TRUE(service.register_shortcut(sc("escape"), [](const Shortcut&, ShortcutEvent) {}));
  // "esc" and "escape" parse to the same shortcut, so this is a second registration.
  auto twice = service.register_shortcut(sc("esc"), [](const Shortcut&, ShortcutEvent) {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, ErrorCode::InvalidArgument);
  auto missing = service.unregister_shortcut(sc("ctrl+super+z"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::InvalidArgument);
  // Makes the next registration fail inside the hot keys, with this text as the reason.
  app->hot_keys().fail_next("the system refused");
  auto refused =
      service.register_shortcut(sc("ctrl+super+z"), [](const Shortcut&, ShortcutEvent) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Failed);
  EXPECT_EQ(refused.error().message, "the system refused");
  // A refusal leaves no entry behind; otherwise the retry below would count as a duplicate.
  EXPECT_FALSE(service.is_registered(sc("ctrl+super+z")));
  // Refused once, accepted the next time.
  EXPECT_TRUE(service.register_shortcut(sc("ctrl+super+z"), [](const Shortcut&, ShortcutEvent) {}));
}

TEST(GlobalShortcuts, ACallerOnAnotherThreadWaitsForTheMainThread) {
  auto app = mock::MockApp::create();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Two threads racing for the same shortcut: exactly one wins.
  std::atomic<int> won{0};
  threads.reserve(2);
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      // Each call blocks until the main thread has handled it, so the two registrations are
      // decided one after the other there.
      if (app->global_shortcuts().register_shortcut(sc("ctrl+super+v"),
                                                    [](const Shortcut&, ShortcutEvent) {})) {
        ++won;
      }
      // Counted for the loser too, because the pump below waits for both threads.
      ++done;
    });
  }
  // The pump has to run before the joins: both threads are waiting for work that only this thread
  // can do.
  EXPECT_TRUE(app->pump_until([&] { return done == 2; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  // The hot keys were not touched from the two calling threads.
  EXPECT_EQ(app->hot_keys().off_main_thread_calls(), 0);
  EXPECT_EQ(app->hot_keys().registered().size(), 1u);
}

TEST(GlobalShortcuts, NoAnswerFromTheMainThreadIsATimeOutAndAStoppedAppIsGone) {
  auto app = mock::MockApp::create();
  // A second service on the app's main-thread queue, with its own hot keys and a wait of just 20
  // milliseconds, so the time-out comes quickly.
  GlobalShortcuts quick(app->main_thread(), std::make_shared<mock::MockHotKeys>(app->main_thread()),
                        std::chrono::milliseconds(20));
  Result<void> r;
  // Nobody pumps while this thread is in the join, so the registration stays queued and the caller
  // gives up.
  std::thread([&] {
    r = quick.register_shortcut(sc("escape"), [](const Shortcut&, ShortcutEvent) {});
  }).join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::TimedOut);
  // The work still runs later.
  app->run_pending();
  // A time-out therefore does not mean "not registered": the caller got an error, yet the shortcut
  // is in place.
  EXPECT_TRUE(quick.is_registered(sc("escape")));
  app->stop();
  std::thread([&] {
    // The app's own service is used after the stop, and the answer is AppGone and not a time-out,
    // so callers can tell a busy app from one that has ended.
    r = app->global_shortcuts().register_shortcut(sc("escape"),
                                                  [](const Shortcut&, ShortcutEvent) {});
  }).join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::AppGone);
}

TEST(GlobalShortcuts, WithoutHotKeysEveryRegistrationFails) {
  auto app = mock::MockApp::create();
  // A null pointer stands for a system without hot keys. The service can still be built and used;
  // registering returns an error.
  GlobalShortcuts none(app->main_thread(), nullptr);
  auto r = none.register_shortcut(sc("escape"), [](const Shortcut&, ShortcutEvent) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Failed);
}

}  // namespace
}  // namespace pelu::fw
