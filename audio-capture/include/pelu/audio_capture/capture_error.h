#pragma once
// The error value of every fallible capture operation.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelu::audio_capture {

enum class CaptureErrorKind : std::uint32_t {
  PermissionDenied = 0,
  SourceNotFound = 1,
  UnsupportedSampleRate = 2,
  CaptureFailed = 3,
  AlreadyRunning = 4,
  Unsupported = 5,
};

struct CaptureError {
  CaptureErrorKind kind;
  std::uint32_t value = 0;  // only UnsupportedSampleRate: the refused rate

  // Stable snake_case code, e.g. "unsupported_sample_rate".
  std::string_view code() const;
  // English display text, e.g. "unsupported sample rate 7999".
  std::string message() const;

  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

}  // namespace pelu::audio_capture
