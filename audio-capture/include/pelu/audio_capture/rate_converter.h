#pragma once
// The synchronous sample-rate converter behind a Resampler: mono 32-bit float,
// a fixed input chunk per call.
//
// Thread: owned by one thread (the capture worker).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pelu::audio_capture {

class RateConverter {
 public:
  virtual ~RateConverter() = default;
  // Input frames that the next process call needs.
  virtual std::size_t input_frames_next() const = 0;
  // Output frames at the start of the output that precede the first input frame
  // (the lead to trim).
  virtual std::size_t output_delay() const = 0;
  // Converts exactly input_frames_next() frames, appending the output to `out`.
  virtual std::expected<void, std::string> process(std::span<const float> in,
                                                   std::vector<float>& out) = 0;
};

inline constexpr std::size_t kConverterChunkFrames = 1024;
inline constexpr std::size_t kConverterSubChunks = 4;

// The FFT-based converter (libsoxr, high quality, linear phase), fed fixed chunks
// of kConverterChunkFrames. soxr discards its filter's lead itself: its first
// output sample already lines up with the first input sample, so output_delay()
// is 0; what it holds back until more input arrives is its latency, which
// latency_frames() reports. Refuses a zero rate with soxr's own text.
class SoxrConverter final : public RateConverter {
 public:
  static std::expected<std::unique_ptr<SoxrConverter>, std::string> create(
      std::uint32_t in_rate_hz, std::uint32_t out_rate_hz);
  ~SoxrConverter() override;
  std::size_t input_frames_next() const override { return kConverterChunkFrames; }
  std::size_t output_delay() const override { return 0; }
  std::expected<void, std::string> process(std::span<const float> in,
                                           std::vector<float>& out) override;
  // Output frames that the converter holds back at this moment.
  double latency_frames() const;

 private:
  struct Impl;
  explicit SoxrConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::audio_capture
