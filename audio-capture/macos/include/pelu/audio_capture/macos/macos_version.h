#pragma once
// The operating-system version and the rule that process taps are available
// (macOS 14.2 or later).

#include <cstdint>
#include <string>

#include "pelu/platform/os_version.h"

namespace pelu::audio_capture::macos {

struct MacosVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
};

MacosVersion macos_version(const platform::OsVersion& os);
bool process_taps_available(const MacosVersion& version);
// "macOS {major}.{minor}.{patch}"
std::string macos_version_text(const MacosVersion& version);

}  // namespace pelu::audio_capture::macos
