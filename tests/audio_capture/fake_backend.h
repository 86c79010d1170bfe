#pragma once
// A capture backend for supervisor tests: it keeps the sink of the running session
// so that the test can deliver events as the worker would, and records its calls.

#include <mutex>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/thread_name.h"

namespace pelu::audio_capture::test {

struct FakeBackendState {
  std::mutex mutex;  // guards everything below
  std::optional<CaptureSink> sink;
  int starts = 0;
  int stops = 0;
  std::optional<CaptureError> start_error;
  std::optional<CaptureError> stop_error;
  StopCounts counts{7, 2};
  std::string stop_thread;  // program name of the thread that called stop last
};

class FakeBackend final : public CaptureBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeBackendState> state) : state_(std::move(state)) {}
  Capabilities capabilities() override {
    return Capabilities{"macOS 15.4.0", true, true, PermissionState::Unknown};
  }
  std::expected<std::vector<SourceInfo>, CaptureError> list_sources() override {
    return std::vector<SourceInfo>{SourceInfo{"endpoint", std::nullopt, false, false}};
  }
  std::expected<StartedCapture, CaptureError> start(std::string_view, std::uint64_t frame_len,
                                                    std::uint32_t rate_hz,
                                                    CaptureSink sink) override {
    std::lock_guard lock(state_->mutex);
    ++state_->starts;
    if (state_->start_error)
      return std::unexpected(*state_->start_error);  // the sink is released here
    state_->sink = std::move(sink);
    return StartedCapture{frame_len, rate_hz};
  }
  std::expected<StopCounts, CaptureError> stop() override {
    std::optional<CaptureSink> sink;  // released outside the lock, as a worker would end
    std::lock_guard lock(state_->mutex);
    ++state_->stops;
    state_->stop_thread = current_thread_name();
    sink = std::move(state_->sink);
    state_->sink.reset();
    if (state_->stop_error) return std::unexpected(*state_->stop_error);
    return state_->counts;
  }

 private:
  std::shared_ptr<FakeBackendState> state_;
};

}  // namespace pelu::audio_capture::test
