#pragma once
// The one object through which the program reaches the capture backend: it
// serialises starts and stops, numbers each start with a generation, stops a
// session with a StopReason and logs the outcome (target
// pelu_audio_capture::supervisor), and tells one listener whether a capture runs.
//
// Threads: any thread may call any member. Two locks, never held together: the
// session lock (backend, generation, active; the backend's operations run under it,
// its stop joins the worker) and the listener lock (the listener is called under it,
// after the session lock was released, so a replacing start reports false then
// true). The capture worker never takes either lock.
//
// Shared by reference counting: the program's AudioState holds the strong
// reference, an auto-stop thread another while it works, every sink a weak one.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/stop_reason.h"
#include "pelu/base/move_only_function.h"
#include "pelu/base/thread_checker.h"

namespace pelu::audio_capture {

inline constexpr const char* kAutostopThreadName = "pelu-audio-autostop";

// The caller's consumer of a session's events: true while it takes further events.
using CaptureConsumer = util::MoveOnlyFunction<bool(CaptureEvent)>;
// Told true when a capture starts and false when it ends; called from any thread.
using CaptureListener = std::function<void(bool)>;

class CaptureSupervisor : public std::enable_shared_from_this<CaptureSupervisor> {
 public:
  static std::shared_ptr<CaptureSupervisor> create(std::unique_ptr<CaptureBackend> backend);
  ~CaptureSupervisor();  // releases the backend, which stops a running session
  CaptureSupervisor(const CaptureSupervisor&) = delete;
  CaptureSupervisor& operator=(const CaptureSupervisor&) = delete;

  // Not called now; the listener hears of the next start or stop.
  void set_listener(CaptureListener listener);
  // Stops a running session with Replaced, then starts the backend.
  std::expected<StartedCapture, CaptureError> start(std::string_view source_id,
                                                    std::uint64_t frame_len, std::uint32_t rate_hz,
                                                    CaptureConsumer consumer);
  // None when no session ran; frames 0 and dropped 0 when the backend's stop failed.
  std::optional<StopCounts> stop(StopReason reason);
  Capabilities capabilities();
  std::expected<std::vector<SourceInfo>, CaptureError> list_sources();
  bool is_active();
  std::uint64_t generation();

 private:
  explicit CaptureSupervisor(std::unique_ptr<CaptureBackend> backend);
  friend void supervisor_autostop_body(const std::weak_ptr<CaptureSupervisor>& supervisor,
                                       std::uint64_t generation, StopReason reason);

  std::optional<StopCounts> stop_session_locked(StopReason reason);
  void notify_listener(bool capturing);

  std::mutex listener_mutex_;  // guards listener_
  CaptureListener listener_;

  std::mutex session_mutex_;  // guards backend_, generation_, active_
  std::unique_ptr<CaptureBackend> backend_;
  std::uint64_t generation_ = 0;
  bool active_ = false;
};

// The sink that the supervisor hands to the backend at each start. It passes events
// to the consumer until delivery ends: after the consumer accepted or refused a
// ProcessExited or Failed event, or refused any other event, it starts one thread
// "pelu-audio-autostop" that stops its session (SourceEnded or ConsumerGone) unless a
// newer start replaced it; later events are released without reaching the consumer.
// A consumer that throws counts as one that refused the event (a warning "capture
// consumer failed" is logged).
//
// Thread: called on the capture worker thread only (asserted in debug builds: the
// first thread that calls it after it was made or moved owns it); its usual path
// is one atomic load and the consumer call, without lock or allocation.
class SupervisedSink {
 public:
  SupervisedSink(CaptureConsumer consumer, std::weak_ptr<CaptureSupervisor> supervisor,
                 std::uint64_t generation);
  bool operator()(CaptureEvent event);

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
  CaptureConsumer consumer_;
  std::weak_ptr<CaptureSupervisor> supervisor_;
  std::uint64_t generation_;
  util::ThreadChecker thread_{"the supervised sink"};
};

// The auto-stop job: stops the session when it is still of this generation.
void supervisor_autostop_body(const std::weak_ptr<CaptureSupervisor>& supervisor,
                              std::uint64_t generation, StopReason reason);

}  // namespace pelu::audio_capture
