/*
 * Tests rate conversion in two layers. A fake converter with fixed needs first shows how the
 * Resampler gathers input, feeds it in exact blocks, trims the converter's delay and survives an
 * error. The real converter is then measured for level, rejection, alignment and independence from
 * chunk size. In both layers process replaces the contents of the output vector, so a caller that
 * wants the whole signal must append each part.
 */
#include "pelu/audio_capture/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "pelu/log/log.h"

namespace pelu::audio_capture {
namespace {

// Passes samples through 1:1 (plus 100) so that the chain's feeding and trimming
// can be followed sample by sample.
class FakeConverter final : public RateConverter {
 public:
  // fed belongs to the test and must outlive the converter. fail_call counts from zero; the
  // default -1 never matches.
  FakeConverter(std::size_t needed, std::size_t delay, std::vector<std::size_t>* fed,
                int fail_call = -1)
      : needed_(needed), delay_(delay), fed_(fed), fail_call_(fail_call) {}
  std::size_t input_frames_next() const override { return needed_; }
  std::size_t output_delay() const override { return delay_; }
  std::expected<void, std::string> process(std::span<const float> in,
                                           std::vector<float>& out) override {
    // Recorded before the failure check, so a failing call is counted and its input size is seen.
    fed_->push_back(in.size());
    if (int(fed_->size()) - 1 == fail_call_) return std::unexpected(std::string("boom"));
    for (float x : in) out.push_back(x + 100);
    return {};
  }

 private:
  std::size_t needed_, delay_;
  std::vector<std::size_t>* fed_;
  int fail_call_;
};

std::vector<float> ramp(std::size_t n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(Resampler, EqualRatesPassThrough) {
  auto r = Resampler::create(48000, 48000);
  ASSERT_TRUE(r);
  // Success with an empty optional: no resampler is needed, and resample then copies the input.
  EXPECT_FALSE(r->has_value());
  std::optional<Resampler> none;
  std::vector<float> out;
  auto input = ramp(333, -5);
  resample(none, input, out);
  EXPECT_EQ(out, input);
}

TEST(Resampler, ZeroRateIsRefusedWithTheConverterText) {
  for (auto [in, out] : {std::pair{0u, 16000u}, std::pair{48000u, 0u}}) {
    auto r = Resampler::create(in, out);
    ASSERT_FALSE(r);
    std::string prefix = "resampler " + std::to_string(in) + "->" + std::to_string(out) + ": ";
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    // Some converter text must follow the prefix; its wording is left open.
    EXPECT_GT(r.error().size(), prefix.size());
  }
}

TEST(Resampler, FeedsExactlyWhatTheConverterAsksAndTrimsItsDelayOnceAcrossCalls) {
  std::vector<std::size_t> fed;
  Resampler r(std::make_unique<FakeConverter>(4, 6, &fed));
  std::vector<float> out;
  r.process(ramp(3, 0), out);  // fewer than needed: nothing yet
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.pending(), 3u);
  r.process(ramp(2, 3), out);  // 5 pending: one call of 4, all 4 outputs trimmed
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.pending(), 1u);
  r.process(ramp(7, 5), out);  // 8 pending: two calls; 2 more trimmed
  EXPECT_EQ(out, (std::vector<float>{106, 107, 108, 109, 110, 111}));
  r.process(ramp(4, 12), out);  // trimming is over
  EXPECT_EQ(out, (std::vector<float>{112, 113, 114, 115}));
  // All 16 samples went in as four blocks; the six trimmed outputs were 100 to 105.
  EXPECT_EQ(fed, (std::vector<std::size_t>{4, 4, 4, 4}));
}

TEST(Resampler, AFailedConversionCostsOnlyItsSamples) {
  pelu::log::Capture logs;
  std::vector<std::size_t> fed;
  // Call 1, the second, fails: samples 2 and 3 are lost, and 4 and 5 still come out as 104 and
  // 105.
  Resampler r(std::make_unique<FakeConverter>(2, 0, &fed, 1));
  std::vector<float> out;
  r.process(ramp(6, 0), out);
  EXPECT_EQ(out, (std::vector<float>{100, 101, 104, 105}));
  EXPECT_TRUE(logs.contains("pelu_audio_capture::resample", "resampler: boom"));
}

// --- the real converter ---

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t n, float amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return v;
}

std::vector<float> run(std::uint32_t in, std::uint32_t out, const std::vector<float>& input,
                       std::size_t chunk) {
  auto r = Resampler::create(in, out);
  // EXPECT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(r && r->has_value());
  std::vector<float> all, part;
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    std::size_t n = std::min(chunk, input.size() - i);
    (*r)->process(std::span(input).subspan(i, n), part);
    all.insert(all.end(), part.begin(), part.end());
  }
  // Nothing is flushed at the end, so the output can be shorter than the rate ratio says.
  return all;
}

// The span must not be empty: 0 / 0 would give NaN.
double rms(std::span<const float> v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  return std::sqrt(sum / double(v.size()));
}

TEST(ResamplerQuality, OneKilohertzKeepsItsLevel) {
  for (std::uint32_t in : {48000u, 44100u}) {
    SCOPED_TRACE(in);
    auto input = tone(1000, in, std::size_t{in} * 2, 0.5f);
    auto output = run(in, 16000, input, 512);
    // The stretch below ends at sample 20000, and subspan requires that many to exist.
    ASSERT_GT(output.size(), 24000u);
    // A steady stretch of whole periods (16 samples per period at 16 kHz).
    auto steady = std::span(output).subspan(4000, 16000);
    // 0.5 / sqrt(2), about 0.354, is the RMS of a sine of amplitude 0.5, so an unchanged level
    // gives 0 dB.
    double db = 20 * std::log10(rms(steady) / (0.5 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(db), 0.1) << db;
  }
}

// 12 kHz lies above the 8 kHz limit of a 16 kHz output and would fold down to 4 kHz if the filter
// let it through.
TEST(ResamplerQuality, TwelveKilohertzIsRemoved) {
  auto input = tone(12000, 48000, 96000, 0.5f);
  auto output = run(48000, 16000, input, 512);
  ASSERT_GT(output.size(), 24000u);
  double db = 20 * std::log10(rms(std::span(output).subspan(4000, 16000)) / (0.5 / std::sqrt(2.0)));
  EXPECT_LE(db, -100.0) << db;
}

// Positions scale by the rate ratio: 4800 / 3 and 4410 * 160 / 441 are both 1600. The impulse at 0
// shows that trimming removes the whole delay and no more.
TEST(ResamplerQuality, FirstOutputSampleLinesUpWithFirstInputSample) {
  struct Row {
    std::uint32_t in;
    std::size_t impulse_at;
    std::size_t expected_at;
  };
  for (const Row& row :
       {Row{48000, 0, 0}, Row{48000, 4800, 1600}, Row{44100, 0, 0}, Row{44100, 4410, 1600}}) {
    SCOPED_TRACE(row.in);
    std::vector<float> input(row.in, 0.0f);
    input[row.impulse_at] = 1.0f;
    auto output = run(row.in, 16000, input, 480);
    auto peak = std::max_element(output.begin(), output.end(),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(std::size_t(peak - output.begin()), row.expected_at);
  }
}

TEST(ResamplerQuality, ChunkingDoesNotChangeTheOutput) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> input(44100);
  for (float& x : input) x = noise(rng);
  // The whole input in one call is the yardstick; the comparison is exact, in length and in each
  // value.
  auto reference = run(44100, 16000, input, input.size());
  for (std::size_t chunk : {1u, 37u, 512u, 1024u, 1025u, 3000u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(run(44100, 16000, input, chunk), reference);
  }
}

}  // namespace
}  // namespace pelu::audio_capture
