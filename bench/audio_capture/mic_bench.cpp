// The microphone's latency from an I/O cycle to the frame sink: the simulated
// device runs one cycle on the benchmark thread (the mixdown and the send), and
// the microphone worker resamples, frames and calls the sink, which notes the
// arrival. Counters p50_us and p99_us are over the cycles that completed a frame;
// each cycle is as long as one frame (20 ms of audio). With gap_ms 2, as in real
// time where the cycles are 20 ms apart, each cycle meets a worker that sleeps in
// its receive, so the figures include the system's wake-up of that thread; with
// gap_ms 0 the cycles follow each other at once and mostly find the worker awake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pelu/audio_capture/macos/mic_capture.h"
#include "pelu/platform/sim/sim_coreaudio.h"

namespace {

using namespace pelu::audio_capture;
using namespace pelu::audio_capture::macos;
namespace sim = pelu::platform::sim;
using Clock = std::chrono::steady_clock;

struct Arrivals {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<Clock::rep> last{0};
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void BM_MicCycleToSink(benchmark::State& state) {
  const auto rate = std::uint32_t(state.range(0));
  const auto channels = std::uint32_t(state.range(1));
  const auto gap = std::chrono::milliseconds(state.range(2));
  sim::SimCoreAudio ca;
  auto mic = ca.add_device("SimInput", rate, channels, sim::sine(440, 0.5f));
  ca.set_default_input_device(mic);
  ca.set_frames_per_cycle(std::uint32_t(kMicFrameLen * rate / kMicRateHz));
  auto arrivals = std::make_shared<Arrivals>();
  auto capture = MicCapture::start(ca, [arrivals](const CaptureEvent& event) {
    if (std::holds_alternative<Frame>(event)) {
      arrivals->last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      arrivals->frames.fetch_add(1, std::memory_order_release);
    }
    return true;
  });
  if (!capture) {
    state.SkipWithError(("start failed: " + capture.error().message()).c_str());
    return;
  }
  // Until the converter's lead is through, a cycle may complete no frame.
  while (arrivals->frames.load() < 5) {
    ca.run_io_cycles(1);
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (arrivals->frames.load() < 5 && Clock::now() < until) {
    }
  }
  std::vector<double> latencies_us;
  std::uint64_t cycles_without_frame = 0;
  for (auto _ : state) {
    if (gap.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(gap);
      state.ResumeTiming();
    }
    const std::uint64_t before = arrivals->frames.load(std::memory_order_acquire);
    const auto started = Clock::now();
    ca.run_io_cycles(1);
    // A cycle's frame comes within microseconds; a cycle whose samples the
    // converter holds back completes none and is counted apart.
    const auto until = started + std::chrono::milliseconds(50);
    while (arrivals->frames.load(std::memory_order_acquire) == before && Clock::now() < until) {
    }
    if (arrivals->frames.load(std::memory_order_acquire) == before) {
      ++cycles_without_frame;
      continue;
    }
    const auto arrived =
        Clock::time_point(Clock::duration(arrivals->last.load(std::memory_order_relaxed)));
    latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - started).count());
  }
  auto counts = capture->stop();
  if (!counts || counts->dropped != 0) {
    state.SkipWithError("chunks dropped or stop failed");
    return;
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["p90_us"] = percentile(latencies_us, 0.90);
  state.counters["frames_timed"] = double(latencies_us.size());
  state.counters["cycles_without_frame"] = double(cycles_without_frame);
}
BENCHMARK(BM_MicCycleToSink)
    ->ArgNames({"device_hz", "channels", "gap_ms"})
    ->ArgsProduct({{16000, 48000, 44100}, {1}, {0, 2}})
    ->Args({48000, 2, 2})
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
