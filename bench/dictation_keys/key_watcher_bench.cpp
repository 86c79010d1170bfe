// The latency from a chord change on the keyboard (the HID state of the simulated
// keyboard) until the key watcher thread sends its KeyEvent: the running thread
// on the real clock, polling every 5 ms, so the poll interval is the floor (a
// change waits up to one poll, 2.5 ms on average). With the key guard's tap on
// (accessibility granted), the wait runs the thread's run loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "pelu/dictation/keys/key_watcher.h"
#include "pelu/platform/sim/sim_keyboard.h"

namespace {

using namespace pelu;
using Clock = std::chrono::steady_clock;

class Arrivals {
 public:
  bool note(dictation::KeyKind kind) {
    const auto at = Clock::now();
    std::lock_guard lock(mutex_);
    if (kind == awaited_) {
      arrived_ = at;
      cv_.notify_all();
    }
    return true;
  }
  void await(dictation::KeyKind kind) {
    std::lock_guard lock(mutex_);
    awaited_ = kind;
    arrived_.reset();
  }
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_.has_value(); });
    return *arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  dictation::KeyKind awaited_ = dictation::KeyKind::ChordDown;
  std::optional<Clock::time_point> arrived_;
};

void BM_ChordChangeToKeyEvent(benchmark::State& state) {
  const bool guarded = state.range(0) != 0;
  platform::sim::SimKeyboard kb;
  kb.set_accessibility_trusted(guarded);
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  dictation::KeyWatcherLink link{
      [&](dictation::KeyKind k, dictation::KeyWatcherLink::Instant) { return arrivals.note(k); },
      [] { return true; }, [&] { return stop.load(); }};
  auto thread = dictation::start_key_watcher(kb, kb, link);
  if (!thread) {
    state.SkipWithError("no key watcher thread");
    return;
  }
  constexpr platform::CGKeyCode kFn = 63;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase_us(0, 5000);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    // A press at any moment of the watcher's cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
    arrivals.await(dictation::KeyKind::ChordDown);
    state.ResumeTiming();
    const auto pressed = Clock::now();
    kb.press(kFn);
    const auto seen = arrivals.wait();
    micros.push_back(std::chrono::duration<double, std::micro>(seen - pressed).count());
    state.PauseTiming();
    arrivals.await(dictation::KeyKind::ChordUp);
    kb.release(kFn);
    arrivals.wait();
    state.ResumeTiming();
  }
  stop = true;
  thread->join();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, std::size_t(double(micros.size()) * q))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_ChordChangeToKeyEvent)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
