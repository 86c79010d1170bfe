#pragma once
// Small readers of CoreAudio properties (global scope, main element) and the two
// destroy calls. Every read failure becomes a CoreAudioError; the destroy calls only
// log (target pelu_audio_capture::macos::coreaudio).
//
// Thread safety: stateless; any thread.

#include "pelu/audio_capture/macos/coreaudio_error.h"
#include "pelu/platform/coreaudio.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::audio_capture::macos {

using platform::AudioObjectID;
using platform::AudioObjectPropertySelector;
using platform::CoreAudio;

std::expected<std::vector<AudioObjectID>, CoreAudioError> process_object_list(CoreAudio& ca);
std::expected<std::uint32_t, CoreAudioError> property_u32(CoreAudio& ca, AudioObjectID object,
                                                          AudioObjectPropertySelector selector);
std::expected<std::int32_t, CoreAudioError> property_pid(CoreAudio& ca, AudioObjectID object);
// The nominal sample rate ('nsrt').
std::expected<double, CoreAudioError> property_f64(CoreAudio& ca, AudioObjectID object);
std::expected<std::string, CoreAudioError> property_string(CoreAudio& ca, AudioObjectID object,
                                                           AudioObjectPropertySelector selector);

// A rate in Hz as an unsigned 32-bit value: clamped to [0, 4294967295], fraction dropped.
std::uint32_t rate_to_u32(double rate_hz);

platform::NSObject ns_number_array(std::span<const std::uint32_t> values);
std::string ns_string_key(std::string_view key);

void destroy_aggregate_device(CoreAudio& ca, AudioObjectID device);
void destroy_process_tap(CoreAudio& ca, AudioObjectID tap);

}  // namespace pelu::audio_capture::macos
