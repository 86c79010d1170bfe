#pragma once
// The polymorphic capture backend that the supervisor owns, with the source
// list and capability records it answers, and the event sink it feeds.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/audio_capture/capture_error.h"
#include "pelu/audio_capture/capture_event.h"
#include "pelu/audio_capture/known_apps.h"
#include "pelu/base/move_only_function.h"

namespace pelu::audio_capture {

enum class PermissionState : std::uint8_t { Unknown = 0, Granted = 1, Denied = 2 };

// "unknown", "granted", "denied".
std::string_view permission_state_name(PermissionState state);

struct SourceApp {
  std::string name;
  std::vector<std::int32_t> pids;
  AppKind kind = AppKind::Unknown;
};

// One capture source: "app:<group key>" or "endpoint" (system-wide, no app part).
struct SourceInfo {
  std::string id;
  std::optional<SourceApp> app;
  bool is_rendering = false;
  bool preselect = false;
};

struct Capabilities {
  std::string os_version;  // "macOS {}.{}.{}"
  bool per_process = false;
  bool endpoint = false;
  PermissionState permission = PermissionState::Unknown;
};

// Takes one event; true while the consumer takes further events. Called on the
// capture worker thread only, released when that worker ends (or at once when a
// start fails).
using CaptureSink = util::MoveOnlyFunction<bool(CaptureEvent)>;

struct StartedCapture {
  std::uint64_t frame_len = 0;
  std::uint32_t rate_hz = 0;
};

struct StopCounts {
  std::uint64_t frames = 0;   // Frame events delivered, the final padded frame included
  std::uint64_t dropped = 0;  // input chunks lost to a full chunk channel
};

// Owned by the supervisor, whose session lock serialises every call. Destroying
// the backend (its release) stops a running session first.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual Capabilities capabilities() = 0;
  virtual std::expected<std::vector<SourceInfo>, CaptureError> list_sources() = 0;
  // The sink is consumed also when the start fails.
  virtual std::expected<StartedCapture, CaptureError> start(std::string_view source_id,
                                                            std::uint64_t frame_len,
                                                            std::uint32_t rate_hz,
                                                            CaptureSink sink) = 0;
  // Returns after the session's worker thread has ended; CaptureFailed when idle.
  virtual std::expected<StopCounts, CaptureError> stop() = 0;
};

}  // namespace pelu::audio_capture
