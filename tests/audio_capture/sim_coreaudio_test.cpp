/*
 * Tests the simulated Core Audio by itself, through calls shaped like the real ones. Sound travels
 * from a process through a tap, into an aggregate device that names the tap by its UID, and on to
 * an IO proc, which hears it only after the device is started. Teardown goes the other way.
 * Injected failures, argument checks and the counts of calls and live objects are tested as well.
 */
#include "pelu/platform/sim/sim_coreaudio.h"

#include <gtest/gtest.h>

namespace pelu::platform::sim {
namespace {

AudioObjectPropertyAddress address(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

TEST(SimCoreAudio, InjectedFailuresCountDownOrPersist) {
  SimCoreAudio ca;
  AudioObjectID p = ca.add_process({10, "com.example", false, false, {}});
  auto a = address(kAudioProcessPropertyPID);
  std::int32_t pid = 0;
  std::uint32_t size = sizeof pid;
  // The last argument is the number of failures: two calls fail and the third succeeds.
  ca.fail(SimCall::AudioObjectGetPropertyData, -50, kAudioProcessPropertyPID, 2);
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &pid), -50);
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &pid), -50);
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &pid), noErr);
  EXPECT_EQ(pid, 10);
  // Selector 0 matches this property too, and -1 keeps failing until cleared.
  ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError, 0, -1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &pid),
              kAudioHardwareBadObjectError);
  ca.clear_failures();
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &pid), noErr);
  // Failed calls count as well: 3 + 3 + 1.
  EXPECT_EQ(ca.calls(SimCall::AudioObjectGetPropertyData), 7u);
}

TEST(SimCoreAudio, PropertyErrors) {
  SimCoreAudio ca;
  AudioObjectID p = ca.add_process({10, "com.example", false, false, {}});
  std::uint32_t value = 0;
  // Too small for the 4-byte value.
  std::uint32_t size = 2;
  auto a = address(kAudioProcessPropertyIsRunningOutput);
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &a, 0, nullptr, &size, &value),
            kAudioHardwareBadPropertySizeError);
  // A valid size again, so the next two errors come from the object and the selector.
  size = 4;
  EXPECT_EQ(ca.AudioObjectGetPropertyData(999, &a, 0, nullptr, &size, &value),
            kAudioHardwareBadObjectError);
  auto unknown = address(four_cc("zzzz"));
  EXPECT_EQ(ca.AudioObjectGetPropertyData(p, &unknown, 0, nullptr, &size, &value),
            kAudioHardwareUnknownPropertyError);
}

// com.c would add 1 if it were heard: the mix without exclusions is 0.25 + 0.5 = 0.75, not 1.75.
TEST(SimCoreAudio, TapMixesItsProcessesOrAllButTheExcluded) {
  SimCoreAudio ca;
  AudioObjectID a = ca.add_process({10, "com.a", true, false, constant(0.25f)});
  ca.add_process({11, "com.b", true, false, constant(0.5f)});
  ca.add_process({12, "com.c", false, false, constant(1)});  // not playing: silent
  ca.set_frames_per_cycle(4);
  for (const auto& [description, expected] :
       {std::pair{CATapDescription::initMonoMixdownOfProcesses(NSObject::array({a})), 0.25f},
        std::pair{CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array({a})),
                  0.5f},
        std::pair{CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array()),
                  0.75f}}) {
    AudioObjectID tap = 0;
    ASSERT_EQ(ca.AudioHardwareCreateProcessTap(description, &tap), noErr);
    std::uint32_t size = sizeof(CFStringRef);
    CFStringRef uid = nullptr;
    auto ua = address(kAudioTapPropertyUID);
    ASSERT_EQ(ca.AudioObjectGetPropertyData(tap, &ua, 0, nullptr, &size, &uid), noErr);
    // The description refers to the tap by UID, not by object id.
    NSObject agg = {{"uid", "agg-" + std::to_string(tap)},
                    {"taps", NSObject::array({{{"uid", cf_string_utf8(uid)}}})}};
    // The property read handed over a reference, so it is released once the description is built.
    CFRelease(uid);
    AudioObjectID device = 0;
    ASSERT_EQ(ca.AudioHardwareCreateAggregateDevice(agg, &device), noErr);
    std::vector<float> got;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(ca.AudioDeviceCreateIOProcIDWithBlock(
                  &proc, device, nullptr,
                  [&](const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                      AudioBufferList*, const AudioTimeStamp*) {
                    auto* data = static_cast<const float*>(in->mBuffers[0].mData);
                    // Four frames of 4-byte floats: 16 bytes give 4 samples.
                    got.assign(data, data + in->mBuffers[0].mDataByteSize / 4);
                  }),
              noErr);
    ca.run_io_cycles(1);
    EXPECT_TRUE(got.empty());  // not started yet
    ASSERT_EQ(ca.AudioDeviceStart(device, proc), noErr);
    ca.run_io_cycles(1);
    EXPECT_EQ(got, std::vector<float>(4, expected));
    // Undone in reverse order of creation, since the device uses the tap and the IO proc uses the
    // device.
    EXPECT_EQ(ca.AudioDeviceStop(device, proc), noErr);
    EXPECT_EQ(ca.AudioDeviceDestroyIOProcID(device, proc), noErr);
    EXPECT_EQ(ca.AudioHardwareDestroyAggregateDevice(device), noErr);
    EXPECT_EQ(ca.AudioHardwareDestroyProcessTap(tap), noErr);
  }
  // The counts are never negative, so a zero sum means that each is zero.
  EXPECT_EQ(ca.live_taps() + ca.live_aggregate_devices() + ca.live_io_procs(), 0u);
  // A running total, which teardown does not lower.
  EXPECT_EQ(ca.taps_created(), 3u);
}

TEST(SimCoreAudio, AggregateDescriptionIsChecked) {
  SimCoreAudio ca;
  AudioObjectID device = 0;
  EXPECT_EQ(ca.AudioHardwareCreateAggregateDevice(NSObject::object(), &device), kAudio_ParamError);
  EXPECT_EQ(ca.AudioHardwareCreateAggregateDevice(
                {{"uid", "x"}, {"taps", NSObject::array({{{"uid", "nope"}}})}}, &device),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(ca.AudioHardwareCreateAggregateDevice({{"uid", "x"}, {"master", "missing"}}, &device),
            kAudioHardwareBadDeviceError);
  // The refused attempts left the UID "x" unclaimed; this call takes it and the next one finds it
  // taken.
  ASSERT_EQ(ca.AudioHardwareCreateAggregateDevice({{"uid", "x"}}, &device), noErr);
  EXPECT_EQ(ca.AudioHardwareCreateAggregateDevice({{"uid", "x"}}, &device),
            kAudioHardwareIllegalOperationError);
}

}  // namespace
}  // namespace pelu::platform::sim
