#pragma once
// Why a capture session ends.

#include <cstdint>
#include <string_view>

namespace pelu::audio_capture {

enum class StopReason : std::uint8_t {
  Requested = 0,
  Replaced = 1,
  ConsumerGone = 2,
  SourceEnded = 3,
  PageUnloaded = 4,
  Shutdown = 5,
};

// The reason's name as log lines print it ("Requested", "Replaced", ...).
std::string_view stop_reason_name(StopReason reason);

}  // namespace pelu::audio_capture
