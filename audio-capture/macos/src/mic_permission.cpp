#include "pelu/audio_capture/macos/mic_permission.h"

#include "pelu/log/log.h"

namespace pelu::audio_capture::macos {

namespace {

constexpr std::string_view kTarget = "pelu_audio_capture::macos::mic";

void mic_permission_answered(bool granted) {
  pelu::log::info(kTarget, "microphone permission answered: granted={}", granted);
}

}  // namespace

PermissionState mic_permission_status(platform::AVFoundation& av) {
  platform::AVCaptureDeviceClass* device_class = av.AVCaptureDevice();
  if (!device_class) return PermissionState::Unknown;
  switch (device_class->authorizationStatusForMediaType(platform::AVMediaTypeAudio)) {
    case platform::AVAuthorizationStatusRestricted:
    case platform::AVAuthorizationStatusDenied:
      return PermissionState::Denied;
    case platform::AVAuthorizationStatusAuthorized:
      return PermissionState::Granted;
    default:  // not determined, or a status this code does not know
      return PermissionState::Unknown;
  }
}

void request_mic_permission(platform::AVFoundation& av) {
  platform::AVCaptureDeviceClass* device_class = av.AVCaptureDevice();
  if (!device_class) return;
  device_class->requestAccessForMediaType(platform::AVMediaTypeAudio, mic_permission_answered);
}

}  // namespace pelu::audio_capture::macos
