#include "pelu/audio_capture/macos/coreaudio_readers.h"

#include <algorithm>
#include <cmath>

#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

using namespace pelu::platform;

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos::coreaudio";

AudioObjectPropertyAddress address_of(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

template <class T>
std::expected<T, CoreAudioError> read_scalar(CoreAudio& ca, AudioObjectID object,
                                             AudioObjectPropertySelector selector) {
  T value{};
  auto address = address_of(selector);
  std::uint32_t size = sizeof(T);
  OSStatus status = ca.AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
  if (status != noErr) return std::unexpected(CoreAudioError{"AudioObjectGetPropertyData", status});
  return value;
}

}  // namespace

std::expected<std::vector<AudioObjectID>, CoreAudioError> process_object_list(CoreAudio& ca) {
  auto address = address_of(kAudioHardwarePropertyProcessObjectList);
  std::uint32_t size = 0;
  OSStatus status =
      ca.AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  if (status != noErr)
    return std::unexpected(CoreAudioError{"AudioObjectGetPropertyDataSize", status});
  std::vector<AudioObjectID> ids(std::max<std::size_t>(size / 4, 1));
  std::uint32_t read = std::uint32_t(ids.size() * sizeof(AudioObjectID));
  status = ca.AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &read,
                                         ids.data());
  if (status != noErr) return std::unexpected(CoreAudioError{"AudioObjectGetPropertyData", status});
  ids.resize(read / 4);
  return ids;
}

std::expected<std::uint32_t, CoreAudioError> property_u32(CoreAudio& ca, AudioObjectID object,
                                                          AudioObjectPropertySelector selector) {
  return read_scalar<std::uint32_t>(ca, object, selector);
}

std::expected<std::int32_t, CoreAudioError> property_pid(CoreAudio& ca, AudioObjectID object) {
  return read_scalar<std::int32_t>(ca, object, kAudioProcessPropertyPID);
}

std::expected<double, CoreAudioError> property_f64(CoreAudio& ca, AudioObjectID object) {
  return read_scalar<double>(ca, object, kAudioDevicePropertyNominalSampleRate);
}

std::expected<std::string, CoreAudioError> property_string(CoreAudio& ca, AudioObjectID object,
                                                           AudioObjectPropertySelector selector) {
  auto ref = read_scalar<CFStringRef>(ca, object, selector);
  if (!ref) return std::unexpected(ref.error());
  if (*ref == nullptr) return std::string();
  std::string text = cf_string_utf8(*ref);
  CFRelease(*ref);
  return text;
}

std::uint32_t rate_to_u32(double rate_hz) {
  if (!(rate_hz > 0)) return 0;  // negative and NaN
  if (rate_hz >= 4294967295.0) return 4294967295u;
  return std::uint32_t(rate_hz);
}

NSObject ns_number_array(std::span<const std::uint32_t> values) {
  NSObject array = NSObject::array();
  for (std::uint32_t v : values) array.push_back(v);
  return array;
}

std::string ns_string_key(std::string_view key) { return std::string(key); }

void destroy_aggregate_device(CoreAudio& ca, AudioObjectID device) {
  OSStatus status = ca.AudioHardwareDestroyAggregateDevice(device);
  if (status != noErr)
    pelu::log::warn(kTarget, "AudioHardwareDestroyAggregateDevice failed: {}", status);
}

void destroy_process_tap(CoreAudio& ca, AudioObjectID tap) {
  OSStatus status = ca.AudioHardwareDestroyProcessTap(tap);
  if (status != noErr)
    pelu::log::warn(kTarget, "AudioHardwareDestroyProcessTap failed: {}", status);
}

}  // namespace pelu::audio_capture::macos
