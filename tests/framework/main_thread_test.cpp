// The main-thread queue and the mock runtime's main thread, which the test pumps:
// work from other threads waits for the pump, a time-out leaves the work queued
// (holding its window weakly), and the stop phase drops what comes later.

#include "pelu/framework/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "pelu/framework/mock/mock_app.h"

namespace pelu::fw {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadQueue, RunsWorkFromOtherThreadsInOrderWhenDrained) {
  std::atomic<int> wakes{0};
  // The test thread creates the queue and plays its main thread. The wake callback just counts
  // here; nothing runs until drain().
  auto queue =
      std::make_shared<MainThreadQueue>([&](const std::weak_ptr<MainThreadQueue>&) { ++wakes; });
  std::vector<int> ran;
  std::thread([&] {
    // The vector needs no lock: join() ends the posting thread before this thread reads it or
    // drains the queue.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue->post([&ran, i] { ran.push_back(i); }));
  }).join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(wakes.load(), 1);  // one wake for the batch
  EXPECT_EQ(queue->drain(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(MainThreadQueue, DeliverRunsAtOnceOnTheMainThreadAndQueuesElsewhere) {
  auto queue = std::make_shared<MainThreadQueue>();
  int ran = 0;
  // On the main thread deliver() has run the work by the time it returns; from another thread,
  // true means only that the work was accepted.
  EXPECT_TRUE(queue->deliver([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  std::thread([&] { EXPECT_TRUE(queue->deliver([&] { ++ran; })); }).join();
  EXPECT_EQ(ran, 1);
  queue->drain();
  EXPECT_EQ(ran, 2);
}

TEST(MainThreadQueue, AfterCloseWorkIsDroppedUnrunAndDestroyed) {
  auto queue = std::make_shared<MainThreadQueue>();
  // The use count shows whether a closure is still alive: 1 for this variable alone, 2 while
  // queued work holds a copy.
  auto held = std::make_shared<int>(0);
  std::thread([&] { EXPECT_TRUE(queue->post([held] { ++*held; })); }).join();
  EXPECT_EQ(held.use_count(), 2);
  queue->close();
  EXPECT_EQ(held.use_count(), 1);  // the waiting work went with the close
  // A refused closure is destroyed as well, so the count stays at 1 in the checks below.
  std::thread([&] { EXPECT_FALSE(queue->post([held] { ++*held; })); }).join();
  // Even the main thread, which would otherwise run the work at once, is refused after the close.
  EXPECT_FALSE(queue->deliver([held] { ++*held; }));
  EXPECT_EQ(queue->drain(), 0u);
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(MainThreadQueue, AWaitingCallerLearnsAtOnceThatTheQueueClosed) {
  auto queue = std::make_shared<MainThreadQueue>();
  // Starts as a success, so the error checked below must have come from the call.
  Result<int> answer = 0;
  // The wait of 60 seconds is far longer than the test should take: the join returns quickly only
  // if close() wakes the waiter.
  std::thread waiter([&] { answer = call_on_main_thread<int>(*queue, [] { return 1; }, 60s); });
  while (queue->pending() == 0) std::this_thread::yield();
  // The loop above has seen the work in the queue, so this close meets a queued call and not one
  // that is yet to be posted.
  queue->close();
  waiter.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::AppGone);
  answer = 0;
  // This call comes after the close, so its work is never queued, yet the caller gets the same
  // error code.
  std::thread([&] { answer = call_on_main_thread<int>(*queue, [] { return 1; }, 60s); }).join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::AppGone);
}

TEST(MainThreadQueue, ATimeOutLeavesTheWorkQueued) {
  auto queue = std::make_shared<MainThreadQueue>();
  std::atomic<bool> ran{false};
  Result<int> answer = 0;
  // This thread sits in join() and drains nothing, so the one-millisecond wait has to run out.
  std::thread([&] {
    answer = call_on_main_thread<int>(
        *queue,
        [&] {
          ran = true;
          return 1;
        },
        1ms);
  }).join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::TimedOut);
  EXPECT_EQ(error_code_name(answer.error().code), "timed_out");
  // The caller gave up, but its closure was not withdrawn. It still writes to ran, so whatever
  // such work refers to must outlive the queue's next drain.
  EXPECT_EQ(queue->drain(), 1u);
  EXPECT_TRUE(ran);
}

// ---- the mock runtime's main thread ------------------------------------------------

WindowSpec spec(const std::string& label) {
  WindowSpec s;
  s.label = label;
  return s;
}

TEST(MockMainThread, AWindowOperationFromAWorkerWaitsForThePump) {
  auto app = mock::MockApp::create();
  auto w = *app->build_window(spec("w"));
  std::atomic<bool> done{false};
  Result<void> hidden;
  // hide() blocks the worker until the main thread has run the operation. The result is written
  // before done is set and read after the join.
  std::thread worker([&] {
    hidden = w->hide();
    done = true;
  });
  // Pumping must come before the join: joining first would leave nobody to run the operation, and
  // the worker would time out.
  EXPECT_TRUE(app->pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(hidden);
  EXPECT_EQ(app->window("w")->operations(), std::vector<std::string>{"hide"});
}

TEST(MockMainThread, AnOperationThatTimedOutRunsLaterButNotOnADroppedWindow) {
  auto app = mock::MockApp::create();
  auto w = *app->build_window(spec("w"));
  auto mock_w = app->window("w");
  Result<void> hidden;
  // Nobody pumps while the worker waits: it times out.
  std::thread([&hidden, w] { hidden = w->hide(); }).join();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().code, ErrorCode::TimedOut);
  EXPECT_TRUE(mock_w->operations().empty());
  app->run_pending();
  // It took effect later.
  EXPECT_EQ(mock_w->operations(), std::vector<std::string>{"hide"});

  // The thread's copy of w is gone after the join, leaving the variables here and the window's own
  // bookkeeping as owners.
  std::thread([&hidden, w] { hidden = w->show(); }).join();
  ASSERT_FALSE(hidden);
  // The window goes and its last owner lets go before the queued show() runs.
  ASSERT_TRUE(w->destroy());
  w.reset();
  std::weak_ptr<mock::MockWindow> weak = mock_w;
  // With the last owner gone the window must be destroyed, although its show() is still queued. A
  // strong reference in the queued work would keep it alive and fail the next check.
  mock_w.reset();
  EXPECT_TRUE(weak.expired());
  // The queued item is still run and counted; it finds no window and does nothing.
  EXPECT_EQ(app->run_pending(), 1);
}

TEST(MockMainThread, WindowsAndTraysAreBuiltOnTheMainThreadOnly) {
  auto app = mock::MockApp::create();
  // Both results start as errors with a default code, so the checks for NotMainThread prove that
  // the calls were answered.
  Result<WindowPtr> built = std::unexpected(Error{});
  Result<TrayIconPtr> tray = std::unexpected(Error{});
  std::thread([&] {
    // Unlike window operations, building does not wait for the main thread; it fails at once.
    built = app->build_window(spec("w"));
    tray = app->build_tray(TraySpec{"t"});
  }).join();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, ErrorCode::NotMainThread);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().code, ErrorCode::NotMainThread);
  // The refused attempt did not use up the label "w". The success here does, so the next call
  // reports LabelTaken.
  ASSERT_TRUE(app->build_window(spec("w")));
  auto again = app->build_window(spec("w"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::LabelTaken);
}

struct Order {
  std::vector<std::string> released;
};

// The number makes each instance a type of its own, because the app looks up managed states by
// type. The destructor writes to the log, so the Order must be alive whenever a Tagged dies.
template <int N>
struct Tagged {
  Order* order;
  std::string name;
  ~Tagged() { order->released.push_back(name); }
};

TEST(MockMainThread, StopReleasesTheStatesLastFirstAndDropsLaterWork) {
  auto app = mock::MockApp::create();
  Order order;
  app->manage(std::make_shared<Tagged<1>>(Tagged<1>{&order, "first"}));
  app->manage(std::make_shared<Tagged<2>>(Tagged<2>{&order, "second"}));
  app->manage(std::make_shared<Tagged<3>>(Tagged<3>{&order, "third"}));
  // Each temporary logged its name when it died. Without this the list would start with those
  // three names.
  order.released.clear();  // the temporaries above
  auto w = *app->build_window(spec("w"));
  auto store = *app->store("settings.json");
  store->set("late", true);  // younger than the auto-save
  // The stop does several things checked below: it releases the states in reverse order, removes
  // the windows, saves the store and closes the queue.
  app->stop();
  EXPECT_EQ(order.released, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_FALSE(app->try_state<Tagged<1>>());
  EXPECT_TRUE(app->window_labels().empty());
  // The test still owns the window object, so calling it is valid, but the window behind it is
  // gone.
  auto op = w->show();
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().code, ErrorCode::WindowDestroyed);
  // The store was saved by the stop, not by its auto-save.
  std::ifstream file(store->path());
  // With exceptions switched off, broken or missing text gives a discarded value, which then fails
  // the object check.
  Json saved = Json::parse(file, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved.value("late", false), true);
  bool ran = false;
  EXPECT_FALSE(app->run_on_main_thread([&] { ran = true; }));
  Result<int> waited = 0;
  // The 60 seconds are never used: a stopped app answers at once.
  std::thread([&] { waited = app->run_on_main_thread_wait<int>([] { return 1; }, 60s); }).join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, ErrorCode::AppGone);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelu::fw
