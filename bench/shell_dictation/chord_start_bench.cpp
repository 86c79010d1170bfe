// The latency from a chord change on the keyboard (Fn pressed on the simulated
// keyboard's HID state) until the listening page's channel takes the run's
// "start" message: the key watcher thread polling every 5 ms (the floor: a change
// waits up to one poll), the supervisor thread, the machine step, the executor,
// the microphone start (a stand-in that starts at once) and the channel send, all
// on the real clock. The page engine's own delivery comes on top (see the
// framework's IPC benchmark).

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dictation_bench_support.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/shell/dictation/key_watcher_start.h"
#include "support/latency.h"

namespace {

using namespace pelu;
using namespace pelu::dictation;
using pelu::bench::Clock;

void BM_ChordChangeToPageStart(benchmark::State& state) {
  dictation::bench::RunningSupervisor supervisor(true);
  auto& sender = supervisor.sender();
  auto& sink = supervisor.sink();
  const auto& shared = supervisor.shared();

  platform::sim::SimKeyboard keyboard;
  keyboard.set_accessibility_trusted(true);
  auto keys = start_dictation_key_watcher(keyboard, keyboard, sender, shared);
  if (!keys) {
    state.SkipWithError("no key watcher thread");
    return;
  }
  constexpr platform::CGKeyCode kFn = 63;
  pelu::bench::RandomPhase phase;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    phase.sleep();
    sink.await("start");
    state.ResumeTiming();
    const auto pressed = Clock::now();
    keyboard.press(kFn);
    const auto arrived = sink.wait_for(std::chrono::seconds(2));
    if (!arrived) {
      state.SkipWithError("no start message");
      break;
    }
    micros.push_back(pelu::bench::micros_between(pressed, *arrived));
    state.PauseTiming();
    sink.await("cancel");
    sender.send(msg::EscapeShortcut{});
    if (!sink.wait_for(std::chrono::seconds(2))) {
      state.SkipWithError("no cancel message");
      break;
    }
    keyboard.release(kFn);
    // The release is seen (and ignored, no run being active) before the next press.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    state.ResumeTiming();
  }
  shared->shutting_down = true;
  keys->join();
  supervisor.stop();
  pelu::bench::report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_ChordChangeToPageStart)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
