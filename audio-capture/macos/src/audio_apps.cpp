#include "pelu/audio_capture/macos/audio_apps.h"

#include <unistd.h>

#include <algorithm>

#include "pelu/audio_capture/macos/coreaudio_readers.h"
#include "pelu/audio_capture/macos/macos_version.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

using namespace pelu::platform;

std::expected<AudioApps, CoreAudioError> list_audio_apps(CoreAudio& ca) {
  const std::int32_t own_pid = ::getpid();
  auto objects = process_object_list(ca);
  if (!objects) return std::unexpected(objects.error());

  AudioApps apps;
  for (AudioObjectID object : *objects) {
    auto pid = property_pid(ca, object);
    if (!pid || *pid <= 0 || *pid == own_pid) continue;
    auto bundle_id = property_string(ca, object, kAudioProcessPropertyBundleID);
    if (!bundle_id || bundle_id->empty()) continue;
    auto output = property_u32(ca, object, kAudioProcessPropertyIsRunningOutput);
    auto input = property_u32(ca, object, kAudioProcessPropertyIsRunningInput);
    bool plays = output && *output != 0;
    bool records = input && *input != 0;

    std::string key;
    std::string name;
    AppKind kind = AppKind::Unknown;
    if (const KnownApp* known = match_known_app(*bundle_id)) {
      key = std::string(known->prefix);
      name = std::string(known->name);
      kind = known->kind;
    } else {
      key = *bundle_id;
      auto dot = bundle_id->rfind('.');
      name = dot == std::string::npos ? *bundle_id : bundle_id->substr(dot + 1);
    }
    auto [it, inserted] = apps.try_emplace(key);
    AppGroup& group = it->second;
    if (inserted) {
      group.name = std::move(name);
      group.kind = kind;
    }
    group.objects.push_back(object);
    group.pids.push_back(*pid);
    group.running_output = group.running_output || plays;
    group.running_input = group.running_input || records;
  }
  return apps;
}

std::expected<std::vector<AppKind>, CoreAudioError> apps_using_input(CoreAudio& ca,
                                                                     const OsVersion& os) {
  if (!process_taps_available(macos_version(os))) return std::vector<AppKind>{};
  auto apps = list_audio_apps(ca);
  if (!apps) {
    pelu::log::warn("pelu_audio_capture::macos", "process enumeration failed: {}",
                    apps.error().message());
    return std::unexpected(apps.error());
  }
  std::vector<AppKind> kinds;
  for (const auto& [key, group] : *apps) {
    if (!group.running_input || group.kind == AppKind::Unknown) continue;
    if (std::find(kinds.begin(), kinds.end(), group.kind) == kinds.end())
      kinds.push_back(group.kind);
  }
  return kinds;
}

}  // namespace pelu::audio_capture::macos
