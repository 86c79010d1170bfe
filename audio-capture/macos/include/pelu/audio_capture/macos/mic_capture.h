#pragma once
// The microphone capture of a dictation run: the default input device, converted
// to 16,000 Hz mono and cut into numbered frames of 320 samples (20 ms), delivered
// as Frame and Overrun events to the caller's sink from the worker thread
// "pelu-audio-mic". It does not pass through the capture supervisor; each start
// makes a new handle and nothing is shared between two captures.
//
// Log target: pelu_audio_capture::macos::mic.
//
// Thread: the handle belongs to its owner (the dictation supervisor's thread),
// which calls start, stop and release; a handle is not used from two threads at
// once. The counters may be read from any thread. CoreAudio's I/O thread shares
// only the chunk channel and the atomic counters with the rest; the worker thread
// calls the sink, so the sink must be callable from that thread. Once stop has
// returned the sink has seen its last event (the final, zero-padded frame) and has
// been released.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_error.h"
#include "pelu/audio_capture/macos/tap_worker.h"
#include "pelu/platform/coreaudio.h"

namespace pelu::audio_capture::macos {

inline constexpr std::uint32_t kMicRateHz = 16000;
inline constexpr std::uint64_t kMicFrameLen = 320;

// "pelu-audio-mic".
std::string_view mic_thread_name();

// The counters of one microphone capture, read together (each is exact, the set
// is not one instant while the device runs).
struct MicCounters {
  std::uint64_t frames = 0;                  // Frame events delivered
  std::uint64_t dropped = 0;                 // chunks lost because the channel was full
  std::uint64_t io_calls = 0;                // I/O callbacks received
  std::uint64_t io_calls_without_input = 0;  // I/O callbacks without usable input
};

class MicCapture {
 public:
  // Opens the default input device and starts the worker. The sink is consumed
  // also on failure (released before the error returns). Errors: SourceNotFound
  // (no default input device), UnsupportedSampleRate with the device's rate,
  // CaptureFailed (a CoreAudio call failed, or the worker could not start).
  // `clock` times the start for its log line; none: the steady clock.
  static std::expected<MicCapture, CaptureError> start(platform::CoreAudio& ca, CaptureSink sink,
                                                       MonotonicClock clock = {});

  // Stops the device, lets the worker deliver what the device had captured and the
  // final frame, and joins it. The session's frames (the final frame included) and
  // dropped chunks; CaptureFailed when it was stopped already (or moved from).
  std::expected<StopCounts, CaptureError> stop();

  // Stops the capture when it is still running (the result is ignored) and frees
  // it. The destructor does the same.
  static void release(MicCapture capture);

  MicCapture(MicCapture&& other) noexcept;
  // Releases the capture held before.
  MicCapture& operator=(MicCapture&& other) noexcept;
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;
  ~MicCapture();

  MicCounters counters() const;
  // The input device's object id (0 once moved from).
  platform::AudioObjectID device() const;
  // True once stop has run (and for a moved-from handle).
  bool stopped() const;

 private:
  struct State;
  explicit MicCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelu::audio_capture::macos
