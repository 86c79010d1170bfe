/*
 * Simulates audio capture permission: a settable status, a log of requests, and prompts that wait
 * for an answer. Callers reach it through the class object from AVCaptureDevice, whose methods
 * forward to read_status and request_access. An undecided audio request is parked in pending_
 * until answer_pending settles it, and handlers run after mutex_ is released.
 */
#include "pelu/platform/sim/sim_avfoundation.h"

#include <algorithm>

namespace pelu::platform::sim {

// Holds a plain reference to its owner, so it is valid only while that SimAVFoundation lives at
// the same address.
class SimAVFoundation::DeviceClass final : public AVCaptureDeviceClass {
 public:
  explicit DeviceClass(SimAVFoundation& owner) : owner_(owner) {}

  AVAuthorizationStatus authorizationStatusForMediaType(std::string_view media_type) override {
    return owner_.read_status(media_type);
  }

  void requestAccessForMediaType(std::string_view media_type,
                                 std::function<void(bool)> completion_handler) override {
    owner_.request_access(media_type, std::move(completion_handler));
  }

 private:
  SimAVFoundation& owner_;
};

SimAVFoundation::SimAVFoundation() : class_(std::make_unique<DeviceClass>(*this)) {}

// Defaulted here because class_ needs the complete DeviceClass to delete it.
SimAVFoundation::~SimAVFoundation() = default;

void SimAVFoundation::set_status(AVAuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

AVAuthorizationStatus SimAVFoundation::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void SimAVFoundation::set_class_present(bool present) {
  std::lock_guard lock(mutex_);
  class_present_ = present;
}

bool SimAVFoundation::class_present() const {
  std::lock_guard lock(mutex_);
  return class_present_;
}

std::size_t SimAVFoundation::answer_pending(bool granted) {
  std::vector<Pending> answered;
  {
    std::lock_guard lock(mutex_);
    // Moves audio requests to the back, in arrival order, so they can be cut off as one block;
    // other media types stay pending.
    auto audio = std::stable_partition(pending_.begin(), pending_.end(), [this](const Pending& p) {
      return requests_[p.request].media_type != AVMediaTypeAudio;
    });
    answered.assign(std::make_move_iterator(audio), std::make_move_iterator(pending_.end()));
    pending_.erase(audio, pending_.end());
    if (answered.empty()) return 0;  // no prompt is open: the status stays
    for (const Pending& p : answered) requests_[p.request].answer = granted;
    status_ = granted ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
  }
  // The new status is already stored and the lock is free, so a handler may query this object or
  // ask again.
  for (Pending& p : answered)
    if (p.handler) p.handler(granted);
  return answered.size();
}

std::size_t SimAVFoundation::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<PermissionRequest> SimAVFoundation::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t SimAVFoundation::status_reads() const {
  std::lock_guard lock(mutex_);
  return status_reads_;
}

AVCaptureDeviceClass* SimAVFoundation::AVCaptureDevice() {
  std::lock_guard lock(mutex_);
  return class_present_ ? class_.get() : nullptr;
}

AVAuthorizationStatus SimAVFoundation::read_status(std::string_view media_type) {
  std::lock_guard lock(mutex_);
  // Only reads through the class object count; status() and request_access leave the counter
  // alone.
  ++status_reads_;
  return media_type == AVMediaTypeAudio ? status_ : AVAuthorizationStatusNotDetermined;
}

void SimAVFoundation::request_access(std::string_view media_type,
                                     std::function<void(bool)> handler) {
  std::optional<bool> at_once;
  {
    std::lock_guard lock(mutex_);
    const AVAuthorizationStatus status =
        media_type == AVMediaTypeAudio ? status_ : AVAuthorizationStatusNotDetermined;
    requests_.push_back(PermissionRequest{std::string(media_type), std::nullopt});
    if (status == AVAuthorizationStatusAuthorized) {
      at_once = true;
    } else if (status == AVAuthorizationStatusRestricted || status == AVAuthorizationStatusDenied) {
      at_once = false;
    } else {
      // The index ties the prompt to its log entry, so answer_pending can fill in the answer
      // later: the third request stores 2.
      pending_.push_back(Pending{requests_.size() - 1, std::move(handler)});
      return;
    }
    requests_.back().answer = at_once;
  }
  if (handler) handler(*at_once);
}

}  // namespace pelu::platform::sim
