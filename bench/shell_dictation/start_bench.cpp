// The latency from a chord press sent to the dictation supervisor until the
// listening page's channel takes the run's "start" message: the supervisor
// thread on the real clock, the machine step, the executor, the microphone
// start (a stand-in that starts at once) and the channel send. The channel here
// is the framework's sending end over a sink that notes the arrival; the page
// engine's own delivery comes on top (see the framework's IPC benchmark).

#include <benchmark/benchmark.h>

#include <vector>

#include "dictation_bench_support.h"
#include "support/latency.h"

namespace {

using namespace pelu::dictation;
using pelu::bench::Clock;

void BM_ChordToPageStart(benchmark::State& state) {
  bench::RunningSupervisor supervisor(false);
  auto& sender = supervisor.sender();
  auto& sink = supervisor.sink();
  std::vector<double> micros;
  for (auto _ : state) {
    sink.await("start");
    const auto sent = Clock::now();
    sender.send(msg::KeyEvent{KeyKind::ChordDown, sent});
    const auto arrived = sink.wait();
    micros.push_back(pelu::bench::micros_between(sent, arrived));
    state.PauseTiming();
    sink.await("cancel");
    sender.send(msg::EscapeShortcut{});
    sink.wait();
    state.ResumeTiming();
  }
  supervisor.stop();
  pelu::bench::report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_ChordToPageStart)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
