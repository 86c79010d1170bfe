#pragma once
// The simulated AVFoundation: the capture-device class with the microphone's
// authorization status and the permission requests made of it.
//
// As on the Mac, a request while the status is not determined waits for the user
// (here: answer_pending); a request while it is determined is answered at once
// with the standing answer (authorized: granted, else refused). Answering sets the
// status to authorized or denied.
//
// Control side for tests: set the raw status (any value, also one the real
// service does not know), remove the class, answer the pending requests and read
// back the requests made and how often the status was read.
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model. Completion handlers run on the thread that answers (the requesting thread
// for an immediate answer), never with the mutex held.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/platform/avfoundation.h"

namespace pelu::platform::sim {

// One request as read back: its media type and the answer it got (none: pending).
struct PermissionRequest {
  std::string media_type;
  std::optional<bool> answer;
};

class SimAVFoundation final : public AVFoundation {
 public:
  SimAVFoundation();
  ~SimAVFoundation() override;
  SimAVFoundation(const SimAVFoundation&) = delete;
  SimAVFoundation& operator=(const SimAVFoundation&) = delete;

  // --- control side ---
  // The status of the audio media type (other media types stay not determined).
  void set_status(AVAuthorizationStatus status);
  AVAuthorizationStatus status() const;
  // Without the class, NSClassFromString answers null.
  void set_class_present(bool present);
  bool class_present() const;
  // Answers every pending request of the audio media type as the user would; the
  // status becomes authorized (granted) or denied. The number answered; with none
  // pending nothing changes.
  std::size_t answer_pending(bool granted);
  std::size_t pending() const;
  std::vector<PermissionRequest> requests() const;
  std::size_t status_reads() const;

  // --- AVFoundation ---
  AVCaptureDeviceClass* AVCaptureDevice() override;

 private:
  class DeviceClass;
  struct Pending {
    std::size_t request;  // index into requests_
    std::function<void(bool)> handler;
  };

  AVAuthorizationStatus read_status(std::string_view media_type);
  void request_access(std::string_view media_type, std::function<void(bool)> handler);

  std::unique_ptr<DeviceClass> class_;
  mutable std::mutex mutex_;  // guards everything below
  AVAuthorizationStatus status_ = AVAuthorizationStatusNotDetermined;
  bool class_present_ = true;
  std::vector<PermissionRequest> requests_;
  std::vector<Pending> pending_;
  std::size_t status_reads_ = 0;
};

}  // namespace pelu::platform::sim
