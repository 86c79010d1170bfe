#pragma once
// Stand-in for the part of AVFoundation that the capture library uses: the
// capture-device class and its two class methods on the user's permission to use
// a kind of media (the microphone: media type "soun").
//
// The calls keep AVFoundation's names and values (authorization status as an
// NSInteger, media types as their string values) so that the permission code
// reads like code for the real service. The program is handed one implementation
// at start-up (the simulation on this machine).
//
// Thread safety: an implementation may be called from any thread. A completion
// handler runs once, on a thread of the implementation, possibly before the
// request returns; it must not wait for the requesting thread.

#include <cstdint>
#include <functional>
#include <string_view>

namespace pelu::platform {

using NSInteger = std::int64_t;
using AVAuthorizationStatus = NSInteger;

inline constexpr AVAuthorizationStatus AVAuthorizationStatusNotDetermined = 0;
inline constexpr AVAuthorizationStatus AVAuthorizationStatusRestricted = 1;
inline constexpr AVAuthorizationStatus AVAuthorizationStatusDenied = 2;
inline constexpr AVAuthorizationStatus AVAuthorizationStatusAuthorized = 3;

// The value of AVMediaTypeAudio.
inline constexpr std::string_view AVMediaTypeAudio = "soun";

// The class object of AVCaptureDevice.
class AVCaptureDeviceClass {
 public:
  virtual ~AVCaptureDeviceClass() = default;
  // +authorizationStatusForMediaType: the raw status; a newer system may answer a
  // value beyond the four above.
  virtual AVAuthorizationStatus authorizationStatusForMediaType(std::string_view media_type) = 0;
  // +requestAccessForMediaType:completionHandler: asks the user when the status is
  // not determined; the handler receives the answer (true: granted), or at once the
  // standing answer when the status is determined.
  virtual void requestAccessForMediaType(std::string_view media_type,
                                         std::function<void(bool granted)> completion_handler) = 0;
};

class AVFoundation {
 public:
  virtual ~AVFoundation() = default;
  // NSClassFromString(@"AVCaptureDevice"): the class, or null when it is not there.
  // The class object lives as long as the implementation.
  virtual AVCaptureDeviceClass* AVCaptureDevice() = 0;
};

}  // namespace pelu::platform
