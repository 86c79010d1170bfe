#pragma once
// What a capture worker hands to its sink, one event per call.

#include <cstdint>
#include <variant>
#include <vector>

#include "pelu/audio_capture/capture_error.h"

namespace pelu::audio_capture {

// One block of mono output audio at the session's output rate.
struct Frame {
  std::vector<float> samples;  // exactly frame-length samples, nominally in [-1, 1]
  std::uint64_t seq = 0;       // 0, 1, 2, ... without gaps
  std::uint64_t pts = 0;       // seq * frame length: first sample's position in output samples
};

// The tapped source reports playing but only silence arrived for at least 10 s.
struct SilenceSuspected {
  std::uint32_t seconds = 0;
};

// The tapped application has no audio process left.
struct ProcessExited {};

// Input chunks that the audio callback could not queue since the previous Overrun.
struct Overrun {
  std::uint32_t dropped = 0;
};

// The running capture broke and delivers no further audio.
struct Failed {
  CaptureError error;
};

using CaptureEvent = std::variant<Frame, SilenceSuspected, ProcessExited, Overrun, Failed>;

}  // namespace pelu::audio_capture
