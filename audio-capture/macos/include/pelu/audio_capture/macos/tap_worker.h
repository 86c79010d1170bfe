#pragma once
// The body of the capture worker thread "pelu-audio-tap": receives the rig's
// chunks, resamples them, cuts frames and delivers events to the sink; once a
// second it checks the tapped application's processes, reports its exit, and
// rebuilds the tap when a helper process came or went (frames continue).
//
// Thread: runs on its own thread. It shares with the rest of the session only the
// stop flag and the counters (atomics), the chunk channel and the rig lock, which
// it takes only while rebuilding.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/audio_capture/macos/tap_rig.h"
#include "pelu/audio_capture/resampler.h"
#include "pelu/platform/coreaudio.h"

namespace pelu::audio_capture::macos {

inline constexpr const char* kTapThreadName = "pelu-audio-tap";

// The monotonic clock of the process checks; tests hand in one they advance.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The rig lock: the running rig of a session, or none after a failed rebuild.
struct RigSlot {
  std::mutex mutex;  // guards rig
  std::optional<TapRig> rig;
};

struct TapWorkerArgs {
  platform::CoreAudio* ca = nullptr;
  ChunkReceiver receiver;
  ChunkSender rebuild_sender;
  TapScope scope;
  std::optional<Resampler> resampler;
  std::shared_ptr<RigSlot> rig;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> frames;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  CaptureSink sink;
  std::uint64_t frame_len = 0;
  std::uint32_t out_rate_hz = 0;
  MonotonicClock clock;
  std::chrono::steady_clock::time_point started;  // the session's start on `clock`
};

// Never throws: an error that escapes the work is logged ("tap worker failed: {}")
// and delivered as Failed (capture_failed) unless the session had already ended
// with ProcessExited or Failed; the worker then ends and releases the sink.
void tap_worker(TapWorkerArgs args) noexcept;

}  // namespace pelu::audio_capture::macos
