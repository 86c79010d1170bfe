#include "pelu/audio_capture/framer.h"

#include <cstdio>
#include <cstdlib>

namespace pelu::audio_capture {

Framer::Framer(std::uint64_t frame_len) : frame_len_(frame_len) {
  if (frame_len == 0) {
    std::fputs("frame_len must be positive\n", stderr);
    std::abort();
  }
  pending_.reserve(std::size_t(2 * frame_len));
}

Frame Framer::make_frame(std::span<const float> samples) {
  Frame frame;
  frame.samples.assign(samples.begin(), samples.end());
  frame.samples.resize(std::size_t(frame_len_), 0.0f);
  frame.seq = next_seq_;
  frame.pts = next_seq_ * frame_len_;
  ++next_seq_;
  return frame;
}

std::vector<Frame> Framer::push(std::span<const float> samples) {
  std::vector<Frame> frames;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t used = 0;
  while (pending_.size() - used >= frame_len_) {
    frames.push_back(make_frame(std::span(pending_).subspan(used, std::size_t(frame_len_))));
    used += std::size_t(frame_len_);
  }
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
  return frames;
}

std::optional<Frame> Framer::flush() {
  if (pending_.empty()) return std::nullopt;
  Frame frame = make_frame(pending_);
  pending_.clear();
  return frame;
}

}  // namespace pelu::audio_capture
