#pragma once
// One running capture of other processes' audio: a process tap mixing either one
// application's processes or every process but this program's own, a private
// aggregate device around it, and an I/O block on that device that sends each
// cycle's mono mixdown into the chunk channel.
//
// Environment: when PELU_TAP_WITH_OUTPUT is set (to any value, the empty one
// included), the aggregate device also holds the default output device as its
// main sub-device.
//
// Thread: built and torn down on one thread at a time (the backend's rig lock):
// the main thread for starts and stops, the tap worker for rebuilds. Nothing in a
// rig changes while it runs; its I/O block runs on CoreAudio's I/O thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/audio_capture/capture_error.h"
#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/base/app_identity.h"
#include "pelu/platform/coreaudio.h"

namespace pelu::audio_capture::macos {

struct TapIoContext;

inline constexpr const char* kTapWithOutputEnv = "PELU_TAP_WITH_OUTPUT";

struct TapScope {
  std::optional<std::string> key;                // none: system-wide ("endpoint")
  std::vector<platform::AudioObjectID> objects;  // the group's process objects, ascending
};

// "endpoint" or "app", as log lines name the scope.
std::string_view scope_name(const TapScope& scope);

class TapRig {
 public:
  // Builds and starts the rig; every failure is CaptureFailed, logged, and leaves
  // no tap, aggregate device, I/O proc or block behind.
  static std::expected<TapRig, CaptureError> build(
      platform::CoreAudio& ca, const TapScope& scope, ChunkSender sender,
      std::shared_ptr<std::atomic<std::uint64_t>> dropped);
  // Stops the device, destroys the I/O proc, the aggregate device and the tap, and
  // releases the block; afterwards the block sends nothing more.
  static void teardown(TapRig rig);

  TapRig(TapRig&& other) noexcept;
  TapRig& operator=(TapRig&& other) noexcept;
  TapRig(const TapRig&) = delete;
  TapRig& operator=(const TapRig&) = delete;
  ~TapRig();  // tears a rig down that was not torn down explicitly

  std::uint32_t rate() const { return rate_; }  // the rate of the chunks the block sends
  platform::AudioObjectID tap() const { return tap_; }
  platform::AudioObjectID aggregate() const { return aggregate_; }

 private:
  TapRig() = default;
  void release();

  platform::CoreAudio* ca_ = nullptr;
  std::shared_ptr<TapIoContext> io_block_;
  platform::AudioDeviceIOProcID io_proc_ = 0;
  platform::AudioObjectID tap_ = platform::kAudioObjectUnknown;
  platform::AudioObjectID aggregate_ = platform::kAudioObjectUnknown;
  std::uint32_t rate_ = 0;
};

}  // namespace pelu::audio_capture::macos
