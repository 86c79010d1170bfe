// The latency from a chord change on the keyboard (the HID state of the simulated
// keyboard) until the key watcher thread sends its KeyEvent: the running thread
// on the real clock, polling every 5 ms, so the poll interval is the floor (a
// change waits up to one poll, 2.5 ms on average). With the key guard's tap on
// (accessibility granted), the wait runs the thread's run loop.

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "pelu/dictation/keys/key_watcher.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "support/latency.h"

namespace {

using namespace pelu;
using pelu::bench::Clock;

void BM_ChordChangeToKeyEvent(benchmark::State& state) {
  const bool guarded = state.range(0) != 0;
  platform::sim::SimKeyboard kb;
  kb.set_accessibility_trusted(guarded);
  pelu::bench::Arrivals<dictation::KeyKind> arrivals;
  std::atomic<bool> stop{false};
  dictation::KeyWatcherLink link{[&](dictation::KeyKind k, dictation::KeyWatcherLink::Instant) {
                                   const auto at = Clock::now();
                                   arrivals.note(k, at);
                                   return true;
                                 },
                                 [] { return true; }, [&] { return stop.load(); }};
  auto thread = dictation::start_key_watcher(kb, kb, link);
  if (!thread) {
    state.SkipWithError("no key watcher thread");
    return;
  }
  constexpr platform::CGKeyCode kFn = 63;
  pelu::bench::RandomPhase phase;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    // A press at any moment of the watcher's cycle.
    phase.sleep();
    arrivals.await(dictation::KeyKind::ChordDown);
    state.ResumeTiming();
    const auto pressed = Clock::now();
    kb.press(kFn);
    const auto seen = arrivals.wait();
    micros.push_back(pelu::bench::micros_between(pressed, seen));
    state.PauseTiming();
    arrivals.await(dictation::KeyKind::ChordUp);
    kb.release(kFn);
    arrivals.wait();
    state.ResumeTiming();
  }
  stop = true;
  thread->join();
  pelu::bench::report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_ChordChangeToKeyEvent)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
