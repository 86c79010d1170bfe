#include "pelu/audio_capture/capture_supervisor.h"

#include <system_error>
#include <thread>
#include <utility>

#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"

namespace pelu::audio_capture {

namespace {
constexpr std::string_view kTarget = "pelu_audio_capture::supervisor";
}

std::shared_ptr<CaptureSupervisor> CaptureSupervisor::create(
    std::unique_ptr<CaptureBackend> backend) {
  return std::shared_ptr<CaptureSupervisor>(new CaptureSupervisor(std::move(backend)));
}

CaptureSupervisor::CaptureSupervisor(std::unique_ptr<CaptureBackend> backend)
    : backend_(std::move(backend)) {}

CaptureSupervisor::~CaptureSupervisor() = default;

void CaptureSupervisor::set_listener(CaptureListener listener) {
  CaptureListener previous;
  std::lock_guard lock(listener_mutex_);
  previous = std::exchange(listener_, std::move(listener));
}

void CaptureSupervisor::notify_listener(bool capturing) {
  std::lock_guard lock(listener_mutex_);
  if (listener_) listener_(capturing);
}

std::optional<StopCounts> CaptureSupervisor::stop_session_locked(StopReason reason) {
  if (!active_) return std::nullopt;
  active_ = false;
  auto stopped = backend_->stop();
  if (stopped) {
    pelu::log::info(kTarget, "capture ended: reason={} frames={} dropped={}",
                    stop_reason_name(reason), stopped->frames, stopped->dropped);
    return *stopped;
  }
  pelu::log::warn(kTarget, "capture stop failed: reason={} code={}", stop_reason_name(reason),
                  stopped.error().code());
  return StopCounts{0, 0};
}

std::optional<StopCounts> CaptureSupervisor::stop(StopReason reason) {
  std::optional<StopCounts> result;
  {
    std::lock_guard lock(session_mutex_);
    result = stop_session_locked(reason);
  }
  if (result) notify_listener(false);
  return result;
}

std::expected<StartedCapture, CaptureError> CaptureSupervisor::start(std::string_view source_id,
                                                                     std::uint64_t frame_len,
                                                                     std::uint32_t rate_hz,
                                                                     CaptureConsumer consumer) {
  bool replaced = false;
  std::expected<StartedCapture, CaptureError> started;
  {
    std::lock_guard lock(session_mutex_);
    if (active_) replaced = stop_session_locked(StopReason::Replaced).has_value();
    ++generation_;
    SupervisedSink sink(std::move(consumer), weak_from_this(), generation_);
    started = backend_->start(source_id, frame_len, rate_hz, std::move(sink));
    if (started) active_ = true;
  }
  if (replaced) notify_listener(false);
  if (started) notify_listener(true);
  return started;
}

Capabilities CaptureSupervisor::capabilities() {
  std::lock_guard lock(session_mutex_);
  return backend_->capabilities();
}

std::expected<std::vector<SourceInfo>, CaptureError> CaptureSupervisor::list_sources() {
  std::lock_guard lock(session_mutex_);
  return backend_->list_sources();
}

bool CaptureSupervisor::is_active() {
  std::lock_guard lock(session_mutex_);
  return active_;
}

std::uint64_t CaptureSupervisor::generation() {
  std::lock_guard lock(session_mutex_);
  return generation_;
}

SupervisedSink::SupervisedSink(CaptureConsumer consumer,
                               std::weak_ptr<CaptureSupervisor> supervisor,
                               std::uint64_t generation)
    : stopped_(std::make_shared<std::atomic<bool>>(false)),
      consumer_(std::move(consumer)),
      supervisor_(std::move(supervisor)),
      generation_(generation) {}

bool SupervisedSink::operator()(CaptureEvent event) {
  thread_.check();
  if (stopped_->load()) return false;  // the event is released here
  const bool source_end =
      std::holds_alternative<ProcessExited>(event) || std::holds_alternative<Failed>(event);
  bool accepted = false;
  try {
    accepted = consumer_(std::move(event));
  } catch (...) {
    // No exception crosses into the capture worker: a consumer that throws can
    // take no more events.
    pelu::log::warn(kTarget, "capture consumer failed");
  }
  if (!source_end && accepted) return true;
  if (stopped_->exchange(true)) return accepted;
  const StopReason reason =
      source_end && accepted ? StopReason::SourceEnded : StopReason::ConsumerGone;
  try {
    std::thread([supervisor = supervisor_, generation = generation_, reason] {
      set_current_thread_name(kAutostopThreadName);
      supervisor_autostop_body(supervisor, generation, reason);
    }).detach();
  } catch (const std::system_error&) {
    pelu::log::warn(kTarget, "could not spawn the auto-stop thread");
  }
  return accepted;
}

void supervisor_autostop_body(const std::weak_ptr<CaptureSupervisor>& weak,
                              std::uint64_t generation, StopReason reason) {
  std::shared_ptr<CaptureSupervisor> supervisor = weak.lock();
  if (!supervisor) return;
  std::optional<StopCounts> stopped;
  {
    std::lock_guard lock(supervisor->session_mutex_);
    if (supervisor->generation_ == generation) stopped = supervisor->stop_session_locked(reason);
  }
  if (stopped) supervisor->notify_listener(false);
}

}  // namespace pelu::audio_capture
