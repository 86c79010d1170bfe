#pragma once
// The capture backend of other applications' audio through process taps: what
// the computer can capture, the sources with a suggestion which one to take, and
// one capture session at a time with its worker thread "pelu-audio-tap".
//
// Thread: every operation runs under the supervisor's session lock, so they never
// overlap; the session's worker and CoreAudio's I/O thread share only atomics, the
// chunk channel and the rig lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/macos/tap_worker.h"
#include "pelu/platform/coreaudio.h"
#include "pelu/platform/os_version.h"

namespace pelu::audio_capture::macos {

inline constexpr std::uint32_t kMinOutputRateHz = 8000;
inline constexpr std::uint32_t kMaxOutputRateHz = 192000;

class TapBackend final : public CaptureBackend {
 public:
  // `clock` paces the worker's process checks; none: the steady clock.
  TapBackend(platform::CoreAudio& ca, const platform::OsVersion& os, MonotonicClock clock = {});
  ~TapBackend() override;  // stops a running session
  TapBackend(const TapBackend&) = delete;
  TapBackend& operator=(const TapBackend&) = delete;

  Capabilities capabilities() override;
  std::expected<std::vector<SourceInfo>, CaptureError> list_sources() override;
  std::expected<StartedCapture, CaptureError> start(std::string_view source_id,
                                                    std::uint64_t frame_len, std::uint32_t rate_hz,
                                                    CaptureSink sink) override;
  std::expected<StopCounts, CaptureError> stop() override;

 private:
  struct Session {
    std::shared_ptr<RigSlot> rig;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> frames;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
    std::thread worker;
  };

  platform::CoreAudio& ca_;
  const platform::OsVersion& os_;
  MonotonicClock clock_;
  std::optional<Session> session_;
  std::uint8_t permission_ = 255;  // 255 until a process tap was built once, then 1
};

}  // namespace pelu::audio_capture::macos
