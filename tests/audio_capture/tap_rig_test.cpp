/*
 * Builds tap rigs on a simulated Core Audio and checks what they create, log, deliver and leave
 * behind. The fixture owns the simulator, the receiving end of the latest channel and the log
 * capture. A test first sets devices, formats, environment or failures, then calls build, which
 * acts on that state. Working rigs are judged by their descriptions, rates and the samples from
 * simulated I/O cycles, failed ones by the error and by nothing staying live.
 */
#include "pelu/audio_capture/macos/tap_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
using namespace std::chrono_literals;
using sim::SimCall;

constexpr const char* kTarget = "pelu_audio_capture::macos";

// Rigs are locals of the test bodies, so they are destroyed before the simulator they were built
// on.
class TapRigTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value inherited from the shell or left by
  // another test would change the aggregate. It is cleared both before and after each test.
  void SetUp() override {
    unsetenv(kTapWithOutputEnv);
    speakers_ = ca_.add_device("speakers-uid", 48000);
    ca_.set_default_output_device(speakers_);
    // The constant 0.25 is the level that the sample checks below expect.
    zoom_ = ca_.add_process({4100, "us.zoom.xos", true, false, sim::constant(0.25f)});
  }
  void TearDown() override { unsetenv(kTapWithOutputEnv); }

  // Each call opens a new channel and replaces rx_, so a test that keeps two rigs must first move
  // the old receiver away. The sender is moved into the rig and none is kept here, otherwise
  // expect_nothing_live could never see a disconnect.
  std::expected<TapRig, CaptureError> build(const TapScope& scope) {
    auto channel = chunk_channel();
    rx_ = std::move(channel.receiver);
    return TapRig::build(ca_, scope, std::move(channel.sender), dropped_);
  }

  TapScope zoom_scope() const { return TapScope{"us.zoom.", {zoom_}}; }

  // Read all queued chunks before calling this, because a chunk still waiting could be returned in
  // place of Disconnected. If a sender were still alive, the receive would give up after five
  // seconds and the check would fail.
  void expect_nothing_live() {
    EXPECT_EQ(ca_.live_taps(), 0u);
    EXPECT_EQ(ca_.live_aggregate_devices(), 0u);
    EXPECT_EQ(ca_.live_io_procs(), 0u);
    // The sender went with the block: the channel is disconnected.
    std::vector<float> chunk;
    EXPECT_EQ(recv_chunk_until(rx_, chunk, std::chrono::steady_clock::now() + 5s),
              RecvResult::Disconnected);
  }

  sim::SimCoreAudio ca_;
  AudioObjectID speakers_ = 0;
  AudioObjectID zoom_ = 0;
  ChunkReceiver rx_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  pelu::log::Capture logs_;
};

TEST_F(TapRigTest, BuildsTapAggregateAndBlockAndTearsThemDown) {
  auto rig = build(zoom_scope());
  ASSERT_TRUE(rig);
  EXPECT_EQ(rig->rate(), 48000u);
  EXPECT_EQ(ca_.live_taps(), 1u);
  EXPECT_EQ(ca_.live_aggregate_devices(), 1u);
  EXPECT_EQ(ca_.running_io_procs(), 1u);

  // A non-exclusive tap captures the processes in its list; an exclusive one captures everything
  // else.
  auto tap = ca_.last_tap_description().value();
  EXPECT_FALSE(tap.exclusive);
  EXPECT_TRUE(tap.mono);
  EXPECT_EQ(tap.processes, NSObject::array({zoom_}));
  EXPECT_EQ(tap.name, "Pelu-Med");
  EXPECT_TRUE(tap.is_private);
  EXPECT_EQ(tap.mute_behavior, 0);

  // The process id and the tap id both go into the uid, so neither two running programs nor two
  // rigs in one program share an aggregate uid.
  std::string uid = "de.pelumed.desktop.aggregate." + std::to_string(::getpid()) + "." +
                    std::to_string(rig->tap());
  std::string tap_uid = "SIM-TAP-" + std::to_string(rig->tap());
  // Comparing the dumped text also pins the order of the keys, not just their values.
  EXPECT_EQ(ca_.last_aggregate_description()->dump(),
            R"({"uid":")" + uid +
                R"(","name":"Pelu-Med Tap","private":true,"tapautostart":true,"taps":[{"uid":")" +
                tap_uid + R"(","drift":true}]})");
  EXPECT_TRUE(
      logs_.contains(kTarget, "rates: tap_format=48000 aggregate_nominal=48000 tap_only=true"));
  EXPECT_TRUE(logs_.contains(kTarget, "tap rig running: rate=48000 channels=1 interleaved=true"));

  // Each simulated cycle arrives as one chunk of 512 samples.
  ca_.run_io_cycles(2);
  std::vector<float> chunk;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(recv_chunk_until(rx_, chunk, std::chrono::steady_clock::now() + 1h),
              RecvResult::Chunk);
    EXPECT_EQ(chunk, std::vector<float>(512, 0.25f));
  }

  TapRig::teardown(std::move(*rig));
  expect_nothing_live();
}

TEST_F(TapRigTest, EndpointExcludesOnlyThisProgramsOwnProcesses) {
  AudioObjectID own1 =
      ca_.add_process({::getpid(), "de.pelumed.desktop", true, false, sim::constant(1)});
  // Ownership goes by process id, not by bundle id: this one is excluded despite its foreign name,
  // while the helper with another pid is still captured.
  AudioObjectID own2 =
      ca_.add_process({::getpid(), "com.apple.WebKit.WebContent", true, false, sim::constant(1)});
  ca_.add_process({::getpid() + 1, "com.apple.WebKit.GPU", true, false, sim::constant(0.5f)});
  auto rig = build(TapScope{});
  ASSERT_TRUE(rig);
  auto tap = ca_.last_tap_description().value();
  EXPECT_TRUE(tap.exclusive);
  EXPECT_EQ(tap.processes, NSObject::array({own1, own2}));
  // The captured mix is 0.25 + 0.5 = 0.75. Each own process that slipped through would add 1.
  ca_.run_io_cycles(1);
  std::vector<float> chunk;
  ASSERT_EQ(recv_chunk_until(rx_, chunk, std::chrono::steady_clock::now() + 1h), RecvResult::Chunk);
  EXPECT_FLOAT_EQ(chunk[0], 0.75f);  // zoom and the helper under another pid
}

TEST_F(TapRigTest, EndpointExcludesNothingWhenTheListCannotBeRead) {
  ca_.add_process({::getpid(), "de.pelumed.desktop", true, false, {}});
  // The failing size query must not stop the build. The rig goes on with an empty exclusion list,
  // even though an own process exists that would otherwise be in it.
  ca_.fail(SimCall::AudioObjectGetPropertyDataSize, -50);
  auto rig = build(TapScope{});
  ASSERT_TRUE(rig);
  EXPECT_EQ(ca_.last_tap_description()->processes, NSObject::array());
}

// The format is a property of the tap, so the refusal comes when a tap already exists and has to
// be destroyed again.
TEST_F(TapRigTest, SixteenBitIntegerFormatIsRefused) {
  ca_.set_tap_format({sim::TapFormat::Sample::Int16, 1, false, {}});
  auto rig = build(zoom_scope());
  ASSERT_FALSE(rig);
  EXPECT_EQ(rig.error(), (CaptureError{CaptureErrorKind::CaptureFailed}));
  EXPECT_TRUE(logs_.contains(kTarget, "unexpected tap format: flags=0xc bits=16"));
  expect_nothing_live();
}

TEST_F(TapRigTest, StereoFormatsAreMixedToMono) {
  for (bool non_interleaved : {false, true}) {
    // The speakers run at 48000, so a rig rate of 44100 can only come from the tap format.
    ca_.set_tap_format({sim::TapFormat::Sample::Float32, 2, non_interleaved, 44100.0});
    ca_.set_aggregate_rate(-1);  // unreadable: the tap's rate is used
    auto rig = build(zoom_scope());
    ASSERT_TRUE(rig);
    EXPECT_EQ(rig->rate(), 44100u);
    EXPECT_TRUE(
        logs_.contains(kTarget, "rates: tap_format=44100 aggregate_nominal=44100 tap_only=true"));
    EXPECT_TRUE(
        logs_.contains(kTarget, std::string("tap rig running: rate=44100 channels=2 interleaved=") +
                                    (non_interleaved ? "false" : "true")));
    ca_.run_io_cycles(1);
    std::vector<float> chunk;
    ASSERT_EQ(recv_chunk_until(rx_, chunk, std::chrono::steady_clock::now() + 1h),
              RecvResult::Chunk);
    // Mixing keeps the level and the frame count: 512 stereo frames become 512 samples of 0.25, in
    // both layouts.
    EXPECT_EQ(chunk, std::vector<float>(512, 0.25f));
  }
}

// The selector is 0 for calls that read no property. with_output is set for the steps that only
// run when the output device joins the aggregate.
struct FailRow {
  const char* what;
  SimCall call;
  AudioObjectPropertySelector selector;
  OSStatus status;
  bool with_output;
  const char* warning;
};

TEST_F(TapRigTest, FailureAtEachStepLeavesNothingLive) {
  // The later the failing step, the more there is to undo: when start fails, a tap, an aggregate
  // and an I/O proc already exist. Some statuses are logged as quoted four-character codes and
  // others as decimal numbers, so each row spells out its warning.
  const FailRow rows[] = {
      {"create tap", SimCall::AudioHardwareCreateProcessTap, 0, kAudioHardwareUnspecifiedError,
       false, "AudioHardwareCreateProcessTap failed: 'what'"},
      {"tap format", SimCall::AudioObjectGetPropertyData, kAudioTapPropertyFormat,
       kAudioHardwareBadObjectError, false, "AudioObjectGetPropertyData failed: '!obj'"},
      {"tap uid", SimCall::AudioObjectGetPropertyData, kAudioTapPropertyUID, -50, false,
       "AudioObjectGetPropertyData failed: -50"},
      {"default output", SimCall::AudioObjectGetPropertyData,
       kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwareUnknownPropertyError, true,
       "AudioObjectGetPropertyData failed: 'who?'"},
      {"output uid", SimCall::AudioObjectGetPropertyData, kAudioDevicePropertyDeviceUID,
       kAudioHardwareBadDeviceError, true, "AudioObjectGetPropertyData failed: '!dev'"},
      {"aggregate", SimCall::AudioHardwareCreateAggregateDevice, 0, -50, false,
       "AudioHardwareCreateAggregateDevice failed: -50"},
      {"io proc", SimCall::AudioDeviceCreateIOProcIDWithBlock, 0,
       kAudioHardwareIllegalOperationError, false,
       "AudioDeviceCreateIOProcIDWithBlock failed: 1852797029"},
      {"start", SimCall::AudioDeviceStart, 0, kAudioHardwareNotRunningError, false,
       "AudioDeviceStart failed: 1937010544"},
  };
  for (const FailRow& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.with_output)
      setenv(kTapWithOutputEnv, "1", 1);
    else
      unsetenv(kTapWithOutputEnv);
    // The selector narrows the failure to one property, so the other reads through the same call
    // still succeed and the build gets as far as the step under test.
    ca_.fail(row.call, row.status, row.selector);
    auto rig = build(zoom_scope());
    ASSERT_FALSE(rig);
    EXPECT_EQ(rig.error(), (CaptureError{CaptureErrorKind::CaptureFailed}));
    EXPECT_TRUE(logs_.contains(kTarget, row.warning));
    expect_nothing_live();
    // The simulator is shared by all rows, so a failure left in place could stop the next build at
    // the wrong step.
    ca_.clear_failures();
  }
}

TEST_F(TapRigTest, WithOutputSetToEmptyAddsTheDefaultOutputDevice) {
  AudioObjectID headphones = ca_.add_device("headphones-uid", 44100);
  ca_.set_default_output_device(headphones);
  // The tap runs at 48000 and the headphones at 44100. The rig must report 44100, because the
  // aggregate's nominal rate wins over the tap's when it can be read.
  ca_.set_tap_format({sim::TapFormat::Sample::Float32, 1, false, 48000.0});
  setenv(kTapWithOutputEnv, "", 1);
  auto rig = build(zoom_scope());
  ASSERT_TRUE(rig);
  auto description = ca_.last_aggregate_description().value();
  EXPECT_EQ(description["master"], "headphones-uid");
  EXPECT_EQ(description["subdevices"].dump(), R"([{"uid":"headphones-uid"}])");
  // The description keeps its insertion order, and the two output keys come after the five that a
  // tap-only aggregate has.
  std::vector<std::string> keys;
  for (const auto& [key, value] : description.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "name", "private", "tapautostart", "taps",
                                            "master", "subdevices"}));
  EXPECT_EQ(rig->rate(), 44100u);
  EXPECT_TRUE(
      logs_.contains(kTarget, "rates: tap_format=48000 aggregate_nominal=44100 tap_only=false"));
}

TEST_F(TapRigTest, WithOutputButNoDefaultOutputDeviceFails) {
  // Here the query itself works but names no device, unlike the failed read in the table above.
  // The build must fail all the same.
  ca_.set_default_output_device(kAudioObjectUnknown);
  setenv(kTapWithOutputEnv, "yes", 1);
  auto rig = build(zoom_scope());
  ASSERT_FALSE(rig);
  EXPECT_EQ(rig.error().kind, CaptureErrorKind::CaptureFailed);
  expect_nothing_live();
}

TEST_F(TapRigTest, TeardownFailuresAreOnlyLogged) {
  auto rig = build(zoom_scope());
  ASSERT_TRUE(rig);
  // Both warnings must appear, so a failed aggregate destroy does not keep the tap destroy from
  // being tried.
  ca_.fail(SimCall::AudioHardwareDestroyAggregateDevice, -50);
  ca_.fail(SimCall::AudioHardwareDestroyProcessTap, -50);
  TapRig::teardown(std::move(*rig));
  // Teardown warnings carry this longer target, not the one used for the rig's own messages.
  const char* target = "pelu_audio_capture::macos::coreaudio";
  EXPECT_TRUE(logs_.contains(target, "AudioHardwareDestroyAggregateDevice failed: -50"));
  EXPECT_TRUE(logs_.contains(target, "AudioHardwareDestroyProcessTap failed: -50"));
  EXPECT_EQ(ca_.live_io_procs(), 0u);
}

TEST_F(TapRigTest, EachTapGetsItsOwnAggregateUid) {
  auto first = build(zoom_scope());
  // Taken before the second build, which replaces the last description.
  auto uid1 = (*ca_.last_aggregate_description())["uid"];
  // Keeps the first rig's channel connected, since the next build overwrites rx_.
  ChunkReceiver keep = std::move(rx_);
  auto second = build(zoom_scope());
  ASSERT_TRUE(first && second);
  EXPECT_NE((*ca_.last_aggregate_description())["uid"], uid1);
  EXPECT_EQ(ca_.live_aggregate_devices(), 2u);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
