#pragma once
// The insert worker's clock for tests: it moves only when the code under test
// sleeps or waits, by exactly that time, so a test runs at once and every wait is
// measured. A hook may act at each sleep (another application writing the
// pasteboard, the user releasing a key); a wait for a signal that is not set
// passes its whole time-out.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "pelu/dictation/platform/insert_clock.h"

namespace pelu::test {

class StepClock final : public dictation::InsertClock {
 public:
  dictation::InsertInstant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::function<void(std::chrono::milliseconds)> hook;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      sleeps_.push_back(duration);
      hook = on_sleep_;
    }
    if (hook) hook(elapsed());
  }
  bool wait_for(const dictation::OneShotSignal& signal,
                std::chrono::milliseconds timeout) override {
    if (signal.is_set()) return true;
    std::lock_guard lock(mutex_);
    now_ += timeout;
    return signal.is_set();
  }

  // Called after each sleep with the time since the clock was made.
  void on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  std::mutex mutex_;  // guards everything below
  const dictation::InsertInstant start_{std::chrono::hours(1)};
  dictation::InsertInstant now_{start_};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void(std::chrono::milliseconds)> on_sleep_;
};

}  // namespace pelu::test
