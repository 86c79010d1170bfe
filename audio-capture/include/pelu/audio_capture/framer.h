#pragma once
// Cuts the output samples of a session into numbered frames of a fixed length.
//
// Thread: owned by the capture worker thread; no lock.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelu/audio_capture/capture_event.h"

namespace pelu::audio_capture {

class Framer {
 public:
  // frame_len must be at least 1 (aborts with "frame_len must be positive").
  explicit Framer(std::uint64_t frame_len);

  // Appends the samples; returns the frames they complete, in order.
  std::vector<Frame> push(std::span<const float> samples);
  // The pending samples, zero-padded to one frame; none when nothing is pending.
  std::optional<Frame> flush();

  std::uint64_t frame_len() const { return frame_len_; }
  std::uint64_t next_seq() const { return next_seq_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  Frame make_frame(std::span<const float> samples);

  std::vector<float> pending_;
  std::uint64_t frame_len_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace pelu::audio_capture
