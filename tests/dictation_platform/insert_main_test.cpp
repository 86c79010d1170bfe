// The questions to the main thread: the frontmost application within 500 ms,
// activation with its poll; a main thread that answers late or not at all.

#include "pelu/dictation/platform/insert_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "step_clock.h"

namespace pelu::test {
namespace {

using dictation::InsertMain;
using std::chrono::milliseconds;

// A main thread that the test drains by hand.
struct HeldMain {
  // Guards work, which askers fill from their own threads while another thread drains it.
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool refuse = false;
  void drain() {
    // The queue is swapped out under the lock and run without it, so a work item may queue more
    // without deadlocking. Such additions wait for the next drain.
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(work);
    }
    for (auto& w : now) w();
  }
};

TEST(InsertMainTest, AnswersFromTheMainThread) {
  StepClock clock;
  // Runs the work inline, so the answer is there before the asker starts to wait and the step
  // clock does not move.
  InsertMain main{[](const std::function<void()>& w) {
                    w();
                    return true;
                  },
                  [] { return std::optional<std::int32_t>(42); }, [](std::int32_t) {}};
  EXPECT_EQ(dictation::query_frontmost_pid(main, clock), 42);
  EXPECT_EQ(clock.elapsed(), milliseconds(0));
}

TEST(InsertMainTest, NoAnswerWithin500MsIsNone_AndTheLateAnswerIsHarmless) {
  StepClock clock;
  HeldMain held;
  InsertMain main{[&](std::function<void()> w) {
                    std::lock_guard lock(held.mutex);
                    held.work.push_back(std::move(w));
                    return true;
                  },
                  [] { return std::optional<std::int32_t>(42); }, [](std::int32_t) {}};
  EXPECT_EQ(dictation::query_frontmost_pid(main, clock), std::nullopt);
  // Nothing drains the queue during the wait, so the step clock passes the whole time-out at once.
  EXPECT_EQ(clock.elapsed(), milliseconds(500));
  // The asker has already returned, so the queued work must not write into its stack frame.
  // Whatever it stores the answer in has to outlive the call.
  held.drain();  // the main thread gets to it after all
}

TEST(InsertMainTest, AMainThreadThatCannotBeReachedIsNone) {
  StepClock clock;
  // Returning false says the work was not taken and will never run.
  InsertMain main{[](const std::function<void()>&) { return false; },
                  [] { return std::optional<std::int32_t>(42); }, [](std::int32_t) {}};
  EXPECT_EQ(dictation::query_frontmost_pid(main, clock), std::nullopt);
}

TEST(InsertMainTest, ActivationStopsPollingOnceTheApplicationIsInFront) {
  StepClock clock;
  std::optional<std::int32_t> front = 7;
  int asked = 0;
  InsertMain main{[](const std::function<void()>& w) {
                    w();
                    return true;
                  },
                  [&] {
                    ++asked;
                    // The first two questions still get 7 and the third gets 42. Three questions
                    // with 40 ms passed fit two pauses of 20 ms, with no pause after the match.
                    if (asked == 3) front = 42;  // the activation takes effect
                    return front;
                  },
                  [](std::int32_t) {}};
  dictation::activate_and_wait(main, clock, 42);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(clock.elapsed(), milliseconds(40));
}

TEST(InsertMainTest, ActivationGivesUpAfter800Ms) {
  StepClock clock;
  std::vector<std::int32_t> activated;
  InsertMain main{[](const std::function<void()>& w) {
                    w();
                    return true;
                  },
                  [] { return std::optional<std::int32_t>(7); },
                  [&](std::int32_t pid) { activated.push_back(pid); }};
  dictation::activate_and_wait(main, clock, 42);
  // A single entry shows that activation is requested once and not repeated with each poll,
  // although the other application stays in front throughout.
  EXPECT_EQ(activated, std::vector<std::int32_t>{42});
  EXPECT_EQ(clock.elapsed(), milliseconds(800));
}

TEST(InsertMainTest, RealMainThreadAnswersSeveralAskersAtOnce) {
  // A main thread of its own, draining its queue; four threads ask at once on
  // the system's clock.
  HeldMain held;
  std::atomic<bool> stop{false};
  std::thread main_thread([&] {
    while (!stop) {
      held.drain();
      std::this_thread::yield();
    }
    // Picks up work queued between the last drain in the loop and the moment stop was seen.
    held.drain();
  });
  InsertMain main{[&](std::function<void()> w) {
                    std::lock_guard lock(held.mutex);
                    held.work.push_back(std::move(w));
                    return true;
                  },
                  [] { return std::optional<std::int32_t>(42); }, [](std::int32_t) {}};
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  askers.reserve(4);
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      // Each asker has its own real clock, so a question left unanswered for 500 ms comes back
      // empty and is missing from the count.
      dictation::SteadyInsertClock clock;
      for (int k = 0; k < 50; ++k) {
        if (dictation::query_frontmost_pid(main, clock) == 42) answered.fetch_add(1);
      }
    });
  }
  for (auto& t : askers) t.join();
  // Set only after the askers are joined; stopping earlier would leave their remaining questions
  // without a thread to answer them.
  stop = true;
  main_thread.join();
  // Four askers with 50 questions each make 200, so even one lost or mixed-up answer fails the
  // test.
  EXPECT_EQ(answered.load(), 200);
}

}  // namespace
}  // namespace pelu::test
