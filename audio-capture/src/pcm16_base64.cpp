#include "pelu/audio_capture/pcm16_base64.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pelu/base/base64.h"

namespace pelu::audio_capture {

namespace {

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  float rounded = std::round(scaled);  // halves away from zero
  return std::int16_t(std::clamp(rounded, -32768.0f, 32767.0f));
}

}  // namespace

std::string encode_pcm16_base64(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (float x : samples) {
    auto v = std::uint16_t(to_pcm16(x));
    bytes.push_back(std::uint8_t(v & 0xff));
    bytes.push_back(std::uint8_t(v >> 8));
  }
  return base64_encode(std::span<const std::uint8_t>(bytes));
}

}  // namespace pelu::audio_capture
