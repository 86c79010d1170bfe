// The main thread: work handed to it from other threads, with and without a reply,
// and window operations called from a worker.

#include <gtest/gtest.h>

#include <atomic>

#include "engine.h"

namespace pelu::fw::test {
namespace {

// Runs `work` on a new thread while the main thread keeps its event loop going.
void on_worker(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  bool finished = spin_until([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
}

TEST(MainThread, FireAndForgetRunsOnTheMainThread) {
  std::atomic<int> ran{0};
  std::atomic<bool> on_main{false};
  std::thread([&] {
    app()->run_on_main_thread([&] {
      on_main = app()->is_main_thread();
      ++ran;
    });
  }).join();
  ASSERT_TRUE(spin_until([&] { return ran.load() == 1; }));
  EXPECT_TRUE(on_main);
}

TEST(MainThread, ReplyArrivesAtTheWorker) {
  Result<std::string> answer = std::unexpected(Error{ErrorCode::Failed, "not called"});
  bool worker_is_main = true;
  on_worker([&] {
    worker_is_main = app()->is_main_thread();
    answer = app()->run_on_main_thread_wait<std::string>(
        [] { return std::string(app()->is_main_thread() ? "main" : "other"); }, 5s);
  });
  EXPECT_FALSE(worker_is_main);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "main");
}

TEST(MainThread, WaitEndsWithAnErrorWhenTheMainThreadIsBusy) {
  std::atomic<bool> late_work_ran{false};
  Result<int> answer = 0;
  // The main thread is blocked in join() and cannot answer.
  std::thread([&] {
    answer = app()->run_on_main_thread_wait<int>(
        [&] {
          late_work_ran = true;
          return 1;
        },
        50ms);
  }).join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::TimedOut);
  EXPECT_EQ(answer.error().message, "main thread did not answer in time");
  // The work still runs once the main thread is free, and nobody waits for it.
  ASSERT_TRUE(spin_until([&] { return late_work_ran.load(); }));
}

TEST(MainThread, CalledOnTheMainThreadItRunsAtOnce) {
  auto answer = app()->run_on_main_thread_wait<int>([] { return 7; }, 0ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 7);
}

TEST(MainThread, WindowOperationsFromAWorkerAreCarriedOutOnTheMainThread) {
  auto w = open_local("keep-open", "ipc.html");
  ASSERT_TRUE(w);
  Result<bool> hidden_visible = true, shown_visible = false;
  Result<Frame> frame = std::unexpected(Error{ErrorCode::Failed, "not called"});
  Result<Url> url = std::unexpected(Error{ErrorCode::Failed, "not called"});
  Result<void> closed, evaluated;
  on_worker([&] {
    (void)w->hide();
    hidden_visible = w->is_visible();
    (void)w->show();
    shown_visible = w->is_visible();
    (void)w->set_frame(Frame{{40, 30}, {500, 400}});
    frame = w->frame();
    evaluated = w->eval("document.title = 'from-worker'");
    url = w->url();
    // Prevented by the window event handler, which runs on the main thread.
    closed = w->close();
  });
  ASSERT_TRUE(hidden_visible && shown_visible);
  EXPECT_FALSE(*hidden_visible);
  EXPECT_TRUE(*shown_visible);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, (Frame{{40, 30}, {500, 400}}));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->str(), "pelu://localhost/ipc.html");
  EXPECT_TRUE(evaluated);
  EXPECT_TRUE(wait_js("keep-open", "document.title === 'from-worker' ? true : null"));
  EXPECT_TRUE(closed);
  auto events = recorder().window_events("keep-open");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, WindowEvent::Kind::CloseRequested);
  EXPECT_TRUE(events.back().on_main_thread);
  EXPECT_TRUE(app()->get_window("keep-open"));

  Result<void> destroyed, after;
  on_worker([&] {
    destroyed = w->destroy();
    after = w->show();
  });
  EXPECT_TRUE(destroyed);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, ErrorCode::WindowDestroyed);
  EXPECT_FALSE(app()->get_window("keep-open"));
  events = recorder().window_events("keep-open");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, WindowEvent::Kind::Destroyed);
  EXPECT_TRUE(events.back().on_main_thread);
  close_window("keep-open");
}

}  // namespace
}  // namespace pelu::fw::test
