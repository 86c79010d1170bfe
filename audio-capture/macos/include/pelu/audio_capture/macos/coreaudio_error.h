#pragma once
// The failure of one CoreAudio call: the call's name and its status.

#include <cstdint>
#include <string>

namespace pelu::audio_capture::macos {

struct CoreAudioError {
  const char* call;  // e.g. "AudioObjectGetPropertyData"
  std::int32_t status;

  // "{call} failed: '{four chars}'" when all four status bytes are printable
  // (33..126), else "{call} failed: {status in decimal}".
  std::string message() const;
};

// The status as a quoted four-character code when printable, else in decimal.
std::string status_text(std::int32_t status);

}  // namespace pelu::audio_capture::macos
