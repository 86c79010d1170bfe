#pragma once
// The frame encoding "pcm16-base64": each sample clamped to [-1, 1], scaled by
// 32767, rounded half away from zero, written as 16-bit little-endian, and the
// bytes encoded as standard padded base64. A NaN sample becomes 0.
//
// Thread safety: stateless; any thread.

#include <span>
#include <string>

namespace pelu::audio_capture {

inline constexpr const char* kPcm16Base64 = "pcm16-base64";

std::string encode_pcm16_base64(std::span<const float> samples);

}  // namespace pelu::audio_capture
