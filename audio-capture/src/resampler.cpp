#include "pelu/audio_capture/resampler.h"

#include <fmt/format.h>

#include <algorithm>

#include "pelu/log/log.h"

namespace pelu::audio_capture {

namespace {
constexpr std::string_view kTarget = "pelu_audio_capture::resample";
constexpr std::size_t kPendingRoom = 2048;
}  // namespace

std::expected<std::optional<Resampler>, std::string> Resampler::create(std::uint32_t in_rate_hz,
                                                                       std::uint32_t out_rate_hz) {
  if (in_rate_hz == out_rate_hz) return std::optional<Resampler>();
  auto converter = SoxrConverter::create(in_rate_hz, out_rate_hz);
  if (!converter)
    return std::unexpected(
        fmt::format("resampler {}->{}: {}", in_rate_hz, out_rate_hz, converter.error()));
  return std::optional<Resampler>(Resampler(std::move(*converter)));
}

Resampler::Resampler(std::unique_ptr<RateConverter> converter)
    : converter_(std::move(converter)), trim_remaining_(converter_->output_delay()) {
  pending_.reserve(kPendingRoom);
}

void Resampler::process(std::span<const float> samples, std::vector<float>& out) {
  out.clear();
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t used = 0;
  for (std::size_t needed = converter_->input_frames_next();
       needed > 0 && pending_.size() - used >= needed; needed = converter_->input_frames_next()) {
    auto result = converter_->process(std::span(pending_).subspan(used, needed), out);
    if (!result) pelu::log::warn(kTarget, "resampler: {}", result.error());
    used += needed;
  }
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
  std::size_t n = std::min(out.size(), trim_remaining_);
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(n));
  trim_remaining_ -= n;
}

void resample(std::optional<Resampler>& resampler, std::span<const float> samples,
              std::vector<float>& out) {
  if (!resampler) {
    out.assign(samples.begin(), samples.end());
    return;
  }
  resampler->process(samples, out);
}

}  // namespace pelu::audio_capture
