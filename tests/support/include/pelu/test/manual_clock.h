#pragma once
// A monotonic clock that moves only when the test advances it.
//
// Thread-safe: any thread may read it while the test advances it.

#include <chrono>
#include <functional>
#include <mutex>

namespace pelu::test {

class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // The clock as the function that components take; the clock must outlive it.
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  mutable std::mutex mutex_;  // guards now_
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace pelu::test
