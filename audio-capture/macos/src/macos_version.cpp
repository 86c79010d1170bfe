#include "pelu/audio_capture/macos/macos_version.h"

#include <fmt/format.h>

namespace pelu::audio_capture::macos {

MacosVersion macos_version(const platform::OsVersion& os) {
  auto v = os.operatingSystemVersion();
  return {v.majorVersion, v.minorVersion, v.patchVersion};
}

bool process_taps_available(const MacosVersion& v) {
  return v.major > 14 || (v.major == 14 && v.minor >= 2);
}

std::string macos_version_text(const MacosVersion& v) {
  return fmt::format("macOS {}.{}.{}", v.major, v.minor, v.patch);
}

}  // namespace pelu::audio_capture::macos
