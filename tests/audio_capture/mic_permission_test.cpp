/*
 * Drives the permission code against a simulated AVFoundation whose status, class presence and
 * answers the tests set. Reading the status maps it to a PermissionState, while a request returns
 * nothing and its outcome shows up only in the log and in later status reads. The log capture
 * therefore has to exist before a request is made or answered.
 */
#include "pelu/audio_capture/macos/mic_permission.h"

#include <gtest/gtest.h>

#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_avfoundation.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;

constexpr const char* kTarget = "pelu_audio_capture::macos::mic";

// Restricted and Denied both become Denied; a value outside the four named ones becomes Unknown,
// not a refusal.
TEST(MicPermission, StatusMapsEveryAuthorizationValue) {
  struct Row {
    AVAuthorizationStatus status;
    PermissionState expected;
  };
  const Row rows[] = {
      {AVAuthorizationStatusNotDetermined, PermissionState::Unknown},
      {AVAuthorizationStatusRestricted, PermissionState::Denied},
      {AVAuthorizationStatusDenied, PermissionState::Denied},
      {AVAuthorizationStatusAuthorized, PermissionState::Granted},
      {4, PermissionState::Unknown},
      {-1, PermissionState::Unknown},
      {std::numeric_limits<NSInteger>::max(), PermissionState::Unknown},
  };
  sim::SimAVFoundation av;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    av.set_status(row.status);
    EXPECT_EQ(mic_permission_status(av), row.expected);
  }
  // Seven rows, seven reads: the status is fetched afresh on each call.
  EXPECT_EQ(av.status_reads(), std::size(rows));
}

TEST(MicPermission, WithoutTheClassTheStateIsUnknownAndNothingIsAsked) {
  sim::SimAVFoundation av;
  // A status that would map to Denied, so the Unknown below shows that it was not used.
  av.set_status(AVAuthorizationStatusDenied);
  av.set_class_present(false);
  pelu::log::Capture logs;
  EXPECT_EQ(mic_permission_status(av), PermissionState::Unknown);
  request_mic_permission(av);
  EXPECT_EQ(av.status_reads(), 0u);
  EXPECT_TRUE(av.requests().empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST(MicPermission, ARequestAsksForAudioAndOnlyTheLogHearsTheAnswer) {
  sim::SimAVFoundation av;
  pelu::log::Capture logs;
  request_mic_permission(av);  // does not wait for the user
  ASSERT_EQ(av.requests().size(), 1u);
  // The string behind AVMediaTypeAudio.
  EXPECT_EQ(av.requests()[0].media_type, "soun");
  EXPECT_EQ(av.pending(), 1u);
  EXPECT_FALSE(logs.any_contains("microphone permission answered"));

  EXPECT_EQ(av.answer_pending(true), 1u);
  EXPECT_TRUE(logs.contains(kTarget, "microphone permission answered: granted=true"));
  // The simulated status follows the user's answer.
  EXPECT_EQ(mic_permission_status(av), PermissionState::Granted);
  EXPECT_EQ(av.requests()[0].answer, true);
}

TEST(MicPermission, ADeterminedStatusIsAnsweredAtOnce) {
  struct Row {
    AVAuthorizationStatus status;
    const char* line;
  };
  for (const Row& row :
       {Row{AVAuthorizationStatusDenied, "microphone permission answered: granted=false"},
        Row{AVAuthorizationStatusRestricted, "microphone permission answered: granted=false"},
        Row{AVAuthorizationStatusAuthorized, "microphone permission answered: granted=true"}}) {
    SCOPED_TRACE(row.status);
    sim::SimAVFoundation av;
    av.set_status(row.status);
    // New for each row: the first two rows expect the same text, and an old line must not satisfy
    // the second.
    pelu::log::Capture logs;
    request_mic_permission(av);
    EXPECT_EQ(av.pending(), 0u);
    EXPECT_TRUE(logs.contains(kTarget, row.line));
  }
}

TEST(MicPermission, ARefusalLeavesTheMicrophoneDenied) {
  sim::SimAVFoundation av;
  pelu::log::Capture logs;
  request_mic_permission(av);
  // The first request is still open, so both wait and one refusal answers them together, with a
  // log line each.
  request_mic_permission(av);
  EXPECT_EQ(av.answer_pending(false), 2u);
  EXPECT_EQ(mic_permission_status(av), PermissionState::Denied);
  std::size_t answers = 0;
  for (const auto& r : logs.records())
    answers += r.message == "microphone permission answered: granted=false";
  EXPECT_EQ(answers, 2u);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
