#include <fmt/format.h>

#include <array>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_error.h"
#include "pelu/audio_capture/known_apps.h"
#include "pelu/audio_capture/stop_reason.h"

namespace pelu::audio_capture {

std::string_view CaptureError::code() const {
  switch (kind) {
    case CaptureErrorKind::PermissionDenied:
      return "permission_denied";
    case CaptureErrorKind::SourceNotFound:
      return "source_not_found";
    case CaptureErrorKind::UnsupportedSampleRate:
      return "unsupported_sample_rate";
    case CaptureErrorKind::CaptureFailed:
      return "capture_failed";
    case CaptureErrorKind::AlreadyRunning:
      return "already_running";
    case CaptureErrorKind::Unsupported:
      return "unsupported";
  }
  return "capture_failed";
}

std::string CaptureError::message() const {
  switch (kind) {
    case CaptureErrorKind::PermissionDenied:
      return "permission denied";
    case CaptureErrorKind::SourceNotFound:
      return "source not found";
    case CaptureErrorKind::UnsupportedSampleRate:
      return fmt::format("unsupported sample rate {}", value);
    case CaptureErrorKind::CaptureFailed:
      return "capture failed";
    case CaptureErrorKind::AlreadyRunning:
      return "a capture is already running";
    case CaptureErrorKind::Unsupported:
      return "not supported on this platform / OS version";
  }
  return "capture failed";
}

std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::Requested:
      return "Requested";
    case StopReason::Replaced:
      return "Replaced";
    case StopReason::ConsumerGone:
      return "ConsumerGone";
    case StopReason::SourceEnded:
      return "SourceEnded";
    case StopReason::PageUnloaded:
      return "PageUnloaded";
    case StopReason::Shutdown:
      return "Shutdown";
  }
  return "Requested";
}

std::string_view permission_state_name(PermissionState state) {
  switch (state) {
    case PermissionState::Unknown:
      return "unknown";
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
  }
  return "unknown";
}

std::optional<std::string_view> app_kind_name(AppKind kind) {
  switch (kind) {
    case AppKind::Teams:
      return "teams";
    case AppKind::Zoom:
      return "zoom";
    case AppKind::Webex:
      return "webex";
    case AppKind::Chrome:
      return "chrome";
    case AppKind::Edge:
      return "edge";
    case AppKind::Safari:
      return "safari";
    case AppKind::Firefox:
      return "firefox";
    case AppKind::Unknown:
      break;
  }
  return std::nullopt;
}

namespace {
// Order matters: "com.microsoft.teams2" must be tried before "com.microsoft.teams".
constexpr std::array<KnownApp, 11> kKnownApps{{
    {"com.microsoft.teams2", AppKind::Teams, "Microsoft Teams"},
    {"com.microsoft.teams", AppKind::Teams, "Microsoft Teams"},
    {"us.zoom.", AppKind::Zoom, "Zoom"},
    {"com.cisco.webexmeetingsapp", AppKind::Webex, "Webex"},
    {"com.webex.meetingmanager", AppKind::Webex, "Webex"},
    {"Cisco-Systems.Spark", AppKind::Webex, "Webex"},
    {"com.google.Chrome", AppKind::Chrome, "Google Chrome"},
    {"com.microsoft.edgemac", AppKind::Edge, "Microsoft Edge"},
    {"com.apple.Safari", AppKind::Safari, "Safari"},
    {"com.apple.WebKit", AppKind::Safari, "Safari"},
    {"org.mozilla.firefox", AppKind::Firefox, "Firefox"},
}};
}  // namespace

std::span<const KnownApp> known_apps() { return kKnownApps; }

const KnownApp* match_known_app(std::string_view bundle_id) {
  for (const KnownApp& app : kKnownApps)
    if (bundle_id.starts_with(app.prefix)) return &app;
  return nullptr;
}

}  // namespace pelu::audio_capture
