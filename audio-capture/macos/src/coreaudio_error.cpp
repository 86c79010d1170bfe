#include "pelu/audio_capture/macos/coreaudio_error.h"

#include <fmt/format.h>

namespace pelu::audio_capture::macos {

std::string status_text(std::int32_t status) {
  auto u = std::uint32_t(status);
  char chars[4];
  for (int i = 0; i < 4; ++i) {
    auto byte = std::uint8_t(u >> (24 - 8 * i));
    if (byte < 33 || byte > 126) return fmt::format("{}", status);
    chars[i] = char(byte);
  }
  return fmt::format("'{}'", std::string_view(chars, 4));
}

std::string CoreAudioError::message() const {
  return fmt::format("{} failed: {}", call, status_text(status));
}

}  // namespace pelu::audio_capture::macos
