#pragma once
// The user's permission to use the microphone: read as a PermissionState, and
// asked for (the answer only reaches the log, "microphone permission answered:
// granted={}", target pelu_audio_capture::macos::mic).
//
// Thread safety: stateless; any thread. request_mic_permission does not wait for
// the answer.

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/platform/avfoundation.h"

namespace pelu::audio_capture::macos {

// Not determined or a status this code does not know: Unknown; restricted or
// denied: Denied; authorized: Granted. Without the capture-device class: Unknown.
PermissionState mic_permission_status(platform::AVFoundation& av);

// Asks for the audio media type; does nothing without the capture-device class.
void request_mic_permission(platform::AVFoundation& av);

}  // namespace pelu::audio_capture::macos
