// Shared pieces of the latency benchmarks: a waiter for the arrival of one
// awaited kind of event, noted on the real clock by the thread that sees it, the
// random moment of a press within a poll cycle, and the percentiles of the
// measured times as the benchmark's counters.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace pelu::bench {

using Clock = std::chrono::steady_clock;

// Notes when an event of the awaited kind arrives; any thread may note, one
// thread awaits and waits.
template <class Kind>
class Arrivals {
 public:
  // `at` is taken by the caller as soon as the event is there.
  void note(const Kind& kind, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (kind == awaited_) {
      arrived_ = at;
      cv_.notify_all();
    }
  }
  void await(Kind kind) {
    std::lock_guard lock(mutex_);
    awaited_ = std::move(kind);
    arrived_.reset();
  }
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_.has_value(); });
    return *arrived_;
  }
  // None when the event did not come within `limit`.
  std::optional<Clock::time_point> wait_for(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return arrived_.has_value(); });
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Kind awaited_{};
  std::optional<Clock::time_point> arrived_;
};

// Sleeps a random time of up to one 5 ms poll cycle, so that the next press
// comes at any moment of a polling thread's cycle; the same seed every run.
class RandomPhase {
 public:
  void sleep() { std::this_thread::sleep_for(std::chrono::microseconds(phase_us_(random_))); }

 private:
  std::mt19937 random_{7};
  std::uniform_int_distribution<int> phase_us_{0, 5000};
};

inline double micros_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// The median, the 99th percentile and the largest of the measured times (in
// microseconds) as the counters p50_us, p99_us and max_us; none without times.
inline void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, std::size_t(double(micros.size()) * q))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

}  // namespace pelu::bench
