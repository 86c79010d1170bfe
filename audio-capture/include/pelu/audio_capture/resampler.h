#pragma once
// Converts the device's sample rate to the output rate for one capture session.
//
// A Resampler exists only when the rates differ (the chain passes samples through
// otherwise, see resample()). It feeds its converter exactly the frame count the
// converter asks for, keeping the rest pending, and removes the converter's
// output delay once, at the start of its life, possibly across several calls.
//
// Thread: owned by the capture worker thread; no lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelu/audio_capture/rate_converter.h"

namespace pelu::audio_capture {

class Resampler {
 public:
  // None when the rates are equal; the error text "resampler {in}->{out}: {why}"
  // when the converter refuses the rates.
  static std::expected<std::optional<Resampler>, std::string> create(std::uint32_t in_rate_hz,
                                                                     std::uint32_t out_rate_hz);
  // A resampler around a given converter (tests, benchmarks).
  explicit Resampler(std::unique_ptr<RateConverter> converter);

  // Converts the samples; replaces `out` with the output (possibly empty).
  // A failed converter call costs its input samples and logs
  // "resampler: {}" (target pelu_audio_capture::resample).
  void process(std::span<const float> samples, std::vector<float>& out);

  const RateConverter& converter() const { return *converter_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::unique_ptr<RateConverter> converter_;
  std::vector<float> pending_;
  std::size_t trim_remaining_ = 0;
};

// The chain's conversion step: a copy of the samples without a resampler.
void resample(std::optional<Resampler>& resampler, std::span<const float> samples,
              std::vector<float>& out);

}  // namespace pelu::audio_capture
