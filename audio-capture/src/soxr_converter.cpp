#include <soxr.h>

#include <cmath>

#include "pelu/audio_capture/rate_converter.h"

namespace pelu::audio_capture {

struct SoxrConverter::Impl {
  soxr_t soxr = nullptr;
  double ratio = 1;            // output frames per input frame
  std::vector<float> scratch;  // output of one soxr call
  ~Impl() {
    if (soxr) soxr_delete(soxr);
  }
};

SoxrConverter::SoxrConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoxrConverter::~SoxrConverter() = default;

std::expected<std::unique_ptr<SoxrConverter>, std::string> SoxrConverter::create(
    std::uint32_t in_rate_hz, std::uint32_t out_rate_hz) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr =
      soxr_create(double(in_rate_hz), double(out_rate_hz), 1, &error, &io, &quality, &runtime);
  if (!soxr || error) {
    if (soxr) soxr_delete(soxr);
    return std::unexpected(std::string(error ? error : "cannot create the converter"));
  }
  auto impl = std::make_unique<Impl>();
  impl->soxr = soxr;
  impl->ratio = double(out_rate_hz) / double(in_rate_hz);
  // soxr releases its output in bursts; room for twice one chunk's share is plenty,
  // and the loop in process() drains anything beyond it.
  impl->scratch.resize(std::size_t(std::ceil(double(kConverterChunkFrames) * impl->ratio)) * 2 +
                       64);
  return std::unique_ptr<SoxrConverter>(new SoxrConverter(std::move(impl)));
}

std::expected<void, std::string> SoxrConverter::process(std::span<const float> in,
                                                        std::vector<float>& out) {
  std::size_t offset = 0;
  for (;;) {
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    soxr_error_t error = soxr_process(impl_->soxr, in.data() + offset, in.size() - offset, &in_done,
                                      impl_->scratch.data(), impl_->scratch.size(), &out_done);
    if (error) return std::unexpected(std::string(error));
    out.insert(out.end(), impl_->scratch.begin(),
               impl_->scratch.begin() + std::ptrdiff_t(out_done));
    offset += in_done;
    if (offset >= in.size() && out_done < impl_->scratch.size()) return {};
  }
}

double SoxrConverter::latency_frames() const { return soxr_delay(impl_->soxr); }

}  // namespace pelu::audio_capture
