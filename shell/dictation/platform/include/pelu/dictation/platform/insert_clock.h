#pragma once
// The insert worker's time: the monotonic instant, sleeping, and waiting for a
// one-shot answer with a time-out. The program uses the system's monotonic clock;
// tests use a clock that moves only when the worker sleeps or waits.
//
// Thread safety: OneShotSignal may be set from any thread; a clock is used by the
// insert worker's thread (a test's clock may be read from others).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pelu::dictation {

using InsertInstant = std::chrono::steady_clock::time_point;

// Set once by the answering side; the waiting side waits for it.
class OneShotSignal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // Waits on the system's clock; true when the signal came.
  bool wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;  // guards set_
  mutable std::condition_variable cv_;
  bool set_ = false;
};

class InsertClock {
 public:
  virtual ~InsertClock() = default;
  virtual InsertInstant now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Waits at most `timeout` for the signal; true when it came.
  virtual bool wait_for(const OneShotSignal& signal, std::chrono::milliseconds timeout) = 0;
};

// The system's monotonic clock (the uptime clock on macOS).
class SteadyInsertClock final : public InsertClock {
 public:
  InsertInstant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override;
  bool wait_for(const OneShotSignal& signal, std::chrono::milliseconds timeout) override {
    return signal.wait_for(timeout);
  }
};

}  // namespace pelu::dictation
