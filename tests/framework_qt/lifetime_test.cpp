// Lifetimes across threads: a window operation that timed out, hooks that destroy
// their own window, a channel made on a worker while its window goes. Each fault
// was a use after free; these tests are meant to run under AddressSanitizer too.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <thread>

#include "engine.h"

namespace pelu::fw::test {
namespace {

// Lets the engine delete what was deleted later and runs what the main thread's
// queue holds.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  spin_until([] { return app()->main_thread()->pending() == 0; });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Lifetime, AnOperationThatTimedOutDoesNotRunOnTheDroppedWindow) {
  auto w = open_local("timed-out", "ipc.html");
  ASSERT_TRUE(w);
  Result<void> hidden;
  // The main thread is blocked in join() and cannot answer: the worker gives up
  // after the window operations' time-out and drops its reference.
  std::thread worker([&hidden, w]() mutable {
    hidden = w->hide();
    w.reset();
  });
  worker.join();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().code, ErrorCode::TimedOut);
  EXPECT_GE(app()->main_thread()->pending(), 1u);
  // The window goes (and is freed) while the hide() still waits in the queue.
  ASSERT_TRUE(w->destroy());
  w.reset();
  EXPECT_FALSE(app()->get_window("timed-out"));
  settle();
  EXPECT_EQ(app()->main_thread()->pending(), 0u);
}

TEST(Lifetime, AnOperationThatTimedOutMayStillTakeEffectLater) {
  auto w = open_local("late", "ipc.html");
  ASSERT_TRUE(w);
  Result<void> hidden;
  std::thread worker([&hidden, w] { hidden = w->hide(); });
  worker.join();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().code, ErrorCode::TimedOut);
  settle();
  auto visible = w->is_visible();
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible);
  close_window("late");
}

enum class Hook { LoadStarted, LoadFinished, Navigation, NewWindow };

struct HookCase {
  Hook hook;
  const char* label;
};

class HookDestroysItsWindow : public ::testing::TestWithParam<HookCase> {};

// The hook destroys its own window while the engine is inside it; the test holds
// no reference, so the window's last owner is the one the hook releases.
TEST_P(HookDestroysItsWindow, AndTheWindowStaysAliveUntilTheHookReturns) {
  const HookCase c = GetParam();
  const std::string label = c.label;
  // The hook uses what it holds after the window is gone, as a real hook would
  // (its captures live in the window's spec).
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto destroy_own = [label, calls] {
    if (auto own = app()->get_window(label)) (void)own->destroy();
    ++*calls;
  };
  WindowSpec spec;
  spec.label = label;
  spec.title = label;
  spec.inner_size = {320, 240};
  spec.content = WindowSpec::LocalPage{"ipc.html"};
  switch (c.hook) {
    case Hook::LoadStarted:
    case Hook::LoadFinished: {
      const PageLoadEvent when =
          c.hook == Hook::LoadStarted ? PageLoadEvent::Started : PageLoadEvent::Finished;
      spec.on_page_load = [destroy_own, when](Window&, const Url&, PageLoadEvent event) {
        if (event == when) destroy_own();
      };
      break;
    }
    case Hook::Navigation:
      spec.content = *Url::parse(origin_a("/app.html"));
      spec.on_navigation = [destroy_own](const Url&) {
        destroy_own();
        return NavigationDecision::Refuse;
      };
      break;
    case Hook::NewWindow:
      spec.on_new_window = [destroy_own](const NewWindowRequest&) {
        destroy_own();
        return NavigationDecision::Allow;
      };
      break;
  }
  {
    auto built = app()->build_window(std::move(spec));
    ASSERT_TRUE(built) << built.error();
  }
  if (c.hook == Hook::NewWindow) {
    ASSERT_TRUE(wait_loaded(label, "pelu://localhost/ipc.html"));
    ASSERT_TRUE(js(label, "(window.open('" + origin_a("/popup.html") + "'), true)"));
  }
  ASSERT_TRUE(spin_until([&] { return !app()->get_window(label); }));
  settle();
  EXPECT_GE(calls->load(), 1);
  // A new-window hook that destroyed its own window opens nothing.
  for (const auto& l : app()->window_labels()) EXPECT_NE(l.rfind(label, 0), 0u) << l;
}

INSTANTIATE_TEST_SUITE_P(Hooks, HookDestroysItsWindow,
                         ::testing::Values(HookCase{Hook::LoadStarted, "hook-started"},
                                           HookCase{Hook::LoadFinished, "hook-finished"},
                                           HookCase{Hook::Navigation, "hook-navigation"},
                                           HookCase{Hook::NewWindow, "hook-new-window"}));

TEST(Lifetime, AChannelMadeOnAWorkerWhileItsWindowGoesIsClosed) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  auto called = invoke_from_page("local-a", "test_factory");
  ASSERT_TRUE(called && (*called)["ok"] == true) << (called ? called->dump() : "no answer");
  auto factory = channel_factory();
  ASSERT_TRUE(factory);
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::atomic<bool> refused_after_close{false};
  std::atomic<bool> closed{false};
  std::thread worker([&] {
    std::uint64_t id = 1;
    while (!stop) {
      Channel channel = factory(id++);
      const bool sent = channel.send(Json{{"n", id}});
      ++made;
      if (closed && !sent) refused_after_close = true;
    }
  });
  ASSERT_TRUE(spin_until([&] { return made.load() > 100; }));
  close_window("local-a");
  closed = true;
  settle();
  ASSERT_TRUE(spin_until([&] { return refused_after_close.load(); }));
  stop = true;
  worker.join();
  settle();
}

}  // namespace
}  // namespace pelu::fw::test
