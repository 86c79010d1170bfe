// The capture chain per second of audio: I/O-block mixdown into the chunk
// channel, receive, resample and frame, as a multiple of real time on one core
// (counter x_realtime); and the resampler's delay in milliseconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>

#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/audio_capture/framer.h"
#include "pelu/audio_capture/macos/tap_ioproc.h"
#include "pelu/audio_capture/resampler.h"

namespace {

using namespace pelu::audio_capture;
using pelu::platform::AudioBuffer;
using pelu::platform::AudioBufferList;

constexpr std::size_t kCycleFrames = 512;

// One second of interleaved audio at `rate`, cut into I/O cycles of 512 frames.
struct Input {
  std::vector<std::vector<float>> cycles;
  std::vector<AudioBuffer> buffers;
};

Input make_input(std::uint32_t rate, std::uint32_t channels) {
  Input input;
  for (std::size_t start = 0; start < rate; start += kCycleFrames) {
    std::size_t frames = std::min<std::size_t>(kCycleFrames, rate - start);
    std::vector<float> cycle(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::uint32_t c = 0; c < channels; ++c)
        cycle[f * channels + c] =
            float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(start + f) / rate + c));
    input.cycles.push_back(std::move(cycle));
  }
  for (auto& cycle : input.cycles)
    input.buffers.push_back(AudioBuffer{channels, std::uint32_t(cycle.size() * 4), cycle.data()});
  return input;
}

void BM_Chain(benchmark::State& state) {
  const auto in_rate = std::uint32_t(state.range(0));
  const auto out_rate = std::uint32_t(state.range(1));
  const auto channels = std::uint32_t(state.range(2));
  Input input = make_input(in_rate, channels);
  auto [tx, rx] = chunk_channel();
  macos::TapIoContext io(tx, std::make_shared<std::atomic<std::uint64_t>>(0), false);
  auto resampler = std::move(Resampler::create(in_rate, out_rate).value());
  const std::uint64_t frame_len = out_rate / 10;
  Framer framer(frame_len);
  std::vector<float> chunk, out;
  chunk.reserve(kMaxChunkSamples);
  std::uint64_t frames = 0;
  std::uint64_t out_samples = 0;
  const auto past = std::chrono::steady_clock::time_point{};
  for (auto _ : state) {
    for (AudioBuffer& buffer : input.buffers) {
      AudioBufferList list{1, &buffer};
      macos::tap_ioproc(io, &list);
      while (recv_chunk_until(rx, chunk, past) == RecvResult::Chunk) {
        resample(resampler, chunk, out);
        out_samples += out.size();
        frames += framer.push(out).size();
      }
    }
  }
  // What was counted must be what the chain made: every output sample framed, one
  // second of input giving one second of output less the converter's delay and
  // what it holds back (less than one frame), and no chunk lost.
  const std::uint64_t seconds = state.iterations();
  const bool framed_all =
      frames == out_samples / frame_len && framer.pending() == out_samples % frame_len;
  const bool one_second_each =
      out_samples <= seconds * out_rate && out_samples + frame_len > seconds * out_rate;
  if (!framed_all || !one_second_each || io.dropped->load() != 0) {
    state.SkipWithError(("frame count off: " + std::to_string(frames) + " frames of " +
                         std::to_string(frame_len) + " from " + std::to_string(out_samples) +
                         " samples for " + std::to_string(seconds) + " s, " +
                         std::to_string(io.dropped->load()) + " chunks dropped")
                            .c_str());
    return;
  }
  state.counters["frames"] = double(frames);
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Chain)
    ->ArgNames({"in_hz", "out_hz", "channels"})
    ->Args({48000, 16000, 1})
    ->Args({44100, 16000, 1})
    ->Args({48000, 48000, 1})
    ->Args({48000, 16000, 2})
    ->Unit(benchmark::kMicrosecond);

// The converter's delay: the lead it trims (output_delay) and what it holds back
// while streaming 512-frame cycles (mean and largest), in milliseconds of output.
void BM_ResamplerDelay(benchmark::State& state) {
  const auto in_rate = std::uint32_t(state.range(0));
  const auto out_rate = std::uint32_t(state.range(1));
  double mean_ms = 0, max_ms = 0, lead_ms = 0;
  for (auto _ : state) {
    auto converter = SoxrConverter::create(in_rate, out_rate).value();
    const SoxrConverter& soxr = *converter;
    Resampler resampler(std::move(converter));
    lead_ms = 1000.0 * double(soxr.output_delay()) / out_rate;
    std::vector<float> cycle(kCycleFrames, 0.25f), out;
    double sum = 0, largest = 0;
    std::size_t n = 0;
    for (std::size_t fed = 0; fed < 2 * std::size_t(in_rate); fed += kCycleFrames, ++n) {
      resampler.process(cycle, out);
      double held = soxr.latency_frames() + double(resampler.pending()) * out_rate / in_rate;
      sum += held;
      largest = std::max(largest, held);
    }
    mean_ms = 1000.0 * sum / double(n) / out_rate;
    max_ms = 1000.0 * largest / out_rate;
  }
  state.counters["lead_trimmed_ms"] = lead_ms;
  state.counters["delay_mean_ms"] = mean_ms;
  state.counters["delay_max_ms"] = max_ms;
}
BENCHMARK(BM_ResamplerDelay)
    ->ArgNames({"in_hz", "out_hz"})
    ->Args({48000, 16000})
    ->Args({44100, 16000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
