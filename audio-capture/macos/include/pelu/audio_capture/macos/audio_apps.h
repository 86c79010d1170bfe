#pragma once
// The audio processes of other programs, grouped into applications.
//
// Thread safety: stateless; any thread (page commands, the tap worker, the call watcher).

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "pelu/audio_capture/known_apps.h"
#include "pelu/audio_capture/macos/coreaudio_error.h"
#include "pelu/platform/coreaudio.h"
#include "pelu/platform/os_version.h"

namespace pelu::audio_capture::macos {

struct AppGroup {
  std::string name;
  std::vector<std::uint32_t> objects;  // process object ids, in enumeration order
  std::vector<std::int32_t> pids;      // in the same order
  bool running_output = false;
  bool running_input = false;
  AppKind kind = AppKind::Unknown;
};

// Group key (a KnownApps prefix, or the whole bundle identifier) -> group, ordered
// byte-wise ascending by key.
using AudioApps = std::map<std::string, AppGroup>;

// Skips this program's own processes, processes whose id or bundle identifier
// cannot be read, and those without a bundle identifier; fails only when the
// process list cannot be read.
std::expected<AudioApps, CoreAudioError> list_audio_apps(platform::CoreAudio& ca);

// The known applications that record audio now, each kind once, in key order; empty
// without touching CoreAudio when process taps are not available. Logs
// "process enumeration failed: {}" (target pelu_audio_capture::macos) on failure.
std::expected<std::vector<AppKind>, CoreAudioError> apps_using_input(platform::CoreAudio& ca,
                                                                     const platform::OsVersion& os);

}  // namespace pelu::audio_capture::macos
