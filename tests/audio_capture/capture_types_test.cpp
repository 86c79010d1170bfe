/*
 * Pins down the fixed texts, numbers and encodings of the small audio capture types: error codes
 * and messages, stop reasons, the prefix table of known apps, and the conversion of float samples
 * to 16-bit PCM in base64. Most tests walk a table of inputs and expected outputs, so a new case
 * usually means a new row. The values share no state, and the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_error.h"
#include "pelu/audio_capture/known_apps.h"
#include "pelu/audio_capture/pcm16_base64.h"
#include "pelu/audio_capture/stop_reason.h"

namespace pelu::audio_capture {
namespace {

// value ends up in the message for UnsupportedSampleRate only. The rows with SourceNotFound and 9,
// and CaptureFailed and 44100, show that the other kinds ignore it.
struct ErrorRow {
  CaptureErrorKind kind;
  std::uint32_t value;
  const char* code;
  const char* message;
};

TEST(CaptureError, CodesAndTexts) {
  const ErrorRow rows[] = {
      {CaptureErrorKind::PermissionDenied, 0, "permission_denied", "permission denied"},
      {CaptureErrorKind::SourceNotFound, 9, "source_not_found", "source not found"},
      {CaptureErrorKind::UnsupportedSampleRate, 0, "unsupported_sample_rate",
       "unsupported sample rate 0"},
      {CaptureErrorKind::UnsupportedSampleRate, 7999, "unsupported_sample_rate",
       "unsupported sample rate 7999"},
      {CaptureErrorKind::CaptureFailed, 44100, "capture_failed", "capture failed"},
      {CaptureErrorKind::AlreadyRunning, 0, "already_running", "a capture is already running"},
      {CaptureErrorKind::Unsupported, 0, "unsupported",
       "not supported on this platform / OS version"},
  };
  for (const auto& row : rows) {
    CaptureError error{row.kind, row.value};
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.message(), row.message);
  }
  // Fixes the numeric value of the kind: inserting another one before Unsupported would shift it
  // and fail here.
  EXPECT_EQ(std::uint32_t(CaptureErrorKind::Unsupported), 5u);
}

TEST(StopReason, NamesAndValues) {
  const std::pair<StopReason, const char*> rows[] = {
      {StopReason::Requested, "Requested"},       {StopReason::Replaced, "Replaced"},
      {StopReason::ConsumerGone, "ConsumerGone"}, {StopReason::SourceEnded, "SourceEnded"},
      {StopReason::PageUnloaded, "PageUnloaded"}, {StopReason::Shutdown, "Shutdown"},
  };
  int value = 0;
  for (const auto& [reason, name] : rows) {
    EXPECT_EQ(stop_reason_name(reason), name);
    // The rows stand in the order of the enumerators, so the running value checks that they are
    // numbered from 0 to 5 without a gap.
    EXPECT_EQ(int(reason), value++);
  }
}

struct MatchRow {
  const char* bundle_id;
  const char* key;  // nullptr: no row
  AppKind kind;
};

// A row matches when its key is a prefix of the identifier, compared case-sensitively.
// com.microsoft.teams2.helper begins with both Teams keys and must get the longer one, while
// com.microsoft.teams3 falls back to the shorter. The dot at the end of "us.zoom." belongs to the
// key, so neither us.zoomx nor us.zoom matches.
TEST(KnownApps, MatchingRows) {
  const MatchRow rows[] = {
      {"com.microsoft.teams2", "com.microsoft.teams2", AppKind::Teams},
      {"com.microsoft.teams2.helper", "com.microsoft.teams2", AppKind::Teams},
      {"com.microsoft.teams", "com.microsoft.teams", AppKind::Teams},
      {"com.microsoft.teams.helper", "com.microsoft.teams", AppKind::Teams},
      {"com.microsoft.teams3", "com.microsoft.teams", AppKind::Teams},
      {"us.zoom.xos", "us.zoom.", AppKind::Zoom},
      {"us.zoom.", "us.zoom.", AppKind::Zoom},
      {"us.zoomx", nullptr, AppKind::Unknown},
      {"us.zoom", nullptr, AppKind::Unknown},
      {"com.cisco.webexmeetingsapp", "com.cisco.webexmeetingsapp", AppKind::Webex},
      {"com.webex.meetingmanager.helper", "com.webex.meetingmanager", AppKind::Webex},
      {"Cisco-Systems.Spark", "Cisco-Systems.Spark", AppKind::Webex},
      {"com.google.Chrome.helper.Renderer", "com.google.Chrome", AppKind::Chrome},
      {"com.google.chrome", nullptr, AppKind::Unknown},
      {"com.microsoft.edgemac.helper", "com.microsoft.edgemac", AppKind::Edge},
      {"com.apple.Safari", "com.apple.Safari", AppKind::Safari},
      {"com.apple.WebKit.WebContent", "com.apple.WebKit", AppKind::Safari},
      {"com.apple.WebKit.GPU", "com.apple.WebKit", AppKind::Safari},
      {"org.mozilla.firefox", "org.mozilla.firefox", AppKind::Firefox},
      {"org.mozilla.thunderbird", nullptr, AppKind::Unknown},
      {"", nullptr, AppKind::Unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundle_id);
    const KnownApp* app = match_known_app(row.bundle_id);
    if (!row.key) {
      EXPECT_EQ(app, nullptr);
      continue;
    }
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->prefix, row.key);
    EXPECT_EQ(app->kind, row.kind);
  }
  // The table above reaches eleven different keys, so every known app is covered. A new entry
  // needs this count raised and a matching row.
  EXPECT_EQ(known_apps().size(), 11u);
  EXPECT_EQ(match_known_app("com.microsoft.teams2")->name, "Microsoft Teams");
  EXPECT_EQ(match_known_app("com.apple.WebKit.Networking")->name, "Safari");
}

// An unknown app kind has no name at all, while an unknown permission state has one: "unknown".
TEST(KnownApps, KindAndPermissionNames) {
  EXPECT_EQ(app_kind_name(AppKind::Teams), "teams");
  EXPECT_EQ(app_kind_name(AppKind::Firefox), "firefox");
  EXPECT_EQ(app_kind_name(AppKind::Unknown), std::nullopt);
  EXPECT_EQ(permission_state_name(PermissionState::Unknown), "unknown");
  EXPECT_EQ(permission_state_name(PermissionState::Granted), "granted");
  EXPECT_EQ(permission_state_name(PermissionState::Denied), "denied");
}

// Samples that become exactly 0.5 and 2.5 when multiplied by 32767 in single
// precision.
constexpr float kScaledHalf = 0x1.0002p-16f;
constexpr float kScaledTwoAndAHalf = 0x1.40028p-14f;

TEST(Pcm16Base64, Encoding) {
  // NaN compares false with both limits, so clamping by comparison does not settle it. It has to
  // come out as 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<std::vector<float>, const char*> rows[] = {
      {{0.0f, 1.0f, -1.0f}, "AAD/fwGA"},  // 00 00 FF 7F 01 80
      {{0.5f}, "AEA="},                   // 00 40
      {{-0.5f}, "AMA="},                  // 00 C0
      {{2.0f}, "/38="},                   // FF 7F, clamped
      {{-2.0f}, "AYA="},                  // 01 80, clamped to -32767
      {{nan}, "AAA="},
      {{}, ""},
      {{0.0f, 0.0f}, "AAAAAA=="},
      // Exact halves after scaling round away from zero, where rounding half to
      // even (0.5 -> 0, 2.5 -> 2) or half up (-0.5 -> 0, -2.5 -> -2) differ.
      {{kScaledHalf}, "AQA="},          // 0.5 -> 1: 01 00
      {{-kScaledHalf}, "//8="},         // -0.5 -> -1: FF FF
      {{kScaledTwoAndAHalf}, "AwA="},   // 2.5 -> 3: 03 00
      {{-kScaledTwoAndAHalf}, "/f8="},  // -2.5 -> -3: FD FF
  };
  for (const auto& [samples, text] : rows) EXPECT_EQ(encode_pcm16_base64(samples), text);
}

// Guards the two constants, since the rounding rows above prove nothing unless the products are
// exact halves. The true product for the first is 0.5 - 2^-31. Floats just below 0.5 lie 2^-25
// apart, so single precision rounds it to 0.5.
TEST(Pcm16Base64, HalfRowsAreExactHalvesAfterScaling) {
  EXPECT_EQ(kScaledHalf * 32767.0f, 0.5f);
  EXPECT_EQ(kScaledTwoAndAHalf * 32767.0f, 2.5f);
}

}  // namespace
}  // namespace pelu::audio_capture
