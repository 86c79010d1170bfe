#include "pelu/audio_capture/pcm16_base64.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelu::audio_capture {

namespace {

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  float rounded = std::round(scaled);  // halves away from zero
  return std::int16_t(std::clamp(rounded, -32768.0f, 32767.0f));
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_pcm16_base64(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (float x : samples) {
    auto v = std::uint16_t(to_pcm16(x));
    bytes.push_back(std::uint8_t(v & 0xff));
    bytes.push_back(std::uint8_t(v >> 8));
  }
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += kAlphabet[(n >> 6) & 63];
    text += kAlphabet[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) n |= std::uint32_t(bytes[i + 1]) << 8;
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace pelu::audio_capture
