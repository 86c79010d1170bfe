/*
 * Exercises the CoreAudio property readers, the error text they produce, and the version rule for
 * process taps, all against simulated platforms. A reader test fills a fresh SimCoreAudio and
 * reads it back through functions that return either a value or a CoreAudioError. Failures are
 * injected one call at a time, so the message shows which of the underlying calls failed. The
 * destroy functions hand back nothing to check, so their failures are looked up in the captured
 * log.
 */
#include "pelu/audio_capture/macos/coreaudio_readers.h"

#include <gtest/gtest.h>

#include "pelu/audio_capture/macos/coreaudio_error.h"
#include "pelu/audio_capture/macos/macos_version.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
using sim::SimCall;

// A status prints as quoted characters when all four of its bytes lie in 33 to 126; one byte
// outside turns the whole status into a signed decimal. So 0x80616263 prints as -2141101469, its
// top bit being the sign.
TEST(CoreAudioError, FourCharacterDisplay) {
  const std::pair<std::int32_t, const char*> rows[] = {
      {kAudioHardwareBadObjectError, "AudioObjectGetPropertyData failed: '!obj'"},
      {kAudioHardwareUnknownPropertyError, "AudioObjectGetPropertyData failed: 'who?'"},
      {-50, "AudioObjectGetPropertyData failed: -50"},
      {0, "AudioObjectGetPropertyData failed: 0"},
      {std::int32_t(four_cc("dIn ")), "AudioObjectGetPropertyData failed: 1682533920"},  // a space
      {std::int32_t(four_cc("ab~\x7f")), "AudioObjectGetPropertyData failed: 1633844863"},  // DEL
      {std::int32_t(four_cc("!~!~")), "AudioObjectGetPropertyData failed: '!~!~'"},  // 33 and 126
      {std::int32_t(0x80616263), "AudioObjectGetPropertyData failed: -2141101469"},
  };
  for (const auto& [status, text] : rows)
    EXPECT_EQ((CoreAudioError{"AudioObjectGetPropertyData", status}.message()), text);
}

TEST(CoreAudioReaders, ReadValuesAndFailures) {
  sim::SimCoreAudio ca;
  AudioObjectID out = ca.add_device("speakers", 44100.5);
  ca.set_default_output_device(out);
  AudioObjectID p = ca.add_process({1234, "com.example.player", true, false, {}});
  // An empty bundle ID has to come back as an empty string, not as an error.
  AudioObjectID nameless = ca.add_process({1235, "", true, false, {}});

  EXPECT_EQ(process_object_list(ca).value(), (std::vector<AudioObjectID>{p, nameless}));
  EXPECT_EQ(property_pid(ca, p).value(), 1234);
  EXPECT_EQ(property_string(ca, p, kAudioProcessPropertyBundleID).value(), "com.example.player");
  EXPECT_EQ(property_string(ca, nameless, kAudioProcessPropertyBundleID).value(), "");
  EXPECT_EQ(property_u32(ca, p, kAudioProcessPropertyIsRunningOutput).value(), 1u);
  EXPECT_EQ(
      property_u32(ca, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice).value(),
      out);
  // The fraction survives: this reader does not round; narrowing to an integer is left to
  // rate_to_u32.
  EXPECT_EQ(property_f64(ca, out).value(), 44100.5);
  EXPECT_EQ(property_string(ca, out, kAudioDevicePropertyDeviceUID).value(), "speakers");

  auto missing = property_pid(ca, 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "AudioObjectGetPropertyData failed: '!obj'");

  ca.fail(SimCall::AudioObjectGetPropertyDataSize, kAudioHardwareUnspecifiedError);
  EXPECT_EQ(process_object_list(ca).error().message(),
            "AudioObjectGetPropertyDataSize failed: 'what'");
  // The size query succeeds again here, so the error now names the second step, the read of the
  // data.
  ca.fail(SimCall::AudioObjectGetPropertyData, -50, kAudioHardwarePropertyProcessObjectList);
  EXPECT_EQ(process_object_list(ca).error().message(), "AudioObjectGetPropertyData failed: -50");
}

TEST(CoreAudioReaders, EmptyProcessList) {
  sim::SimCoreAudio ca;
  EXPECT_TRUE(process_object_list(ca).value().empty());
}

// Fractions are cut off, not rounded, and values outside the 32-bit range stop at its ends. The
// clamp has to precede the conversion, because casting NaN or an out-of-range double to an integer
// is undefined in C++.
TEST(CoreAudioReaders, RateClamping) {
  EXPECT_EQ(rate_to_u32(48000.9), 48000u);
  EXPECT_EQ(rate_to_u32(-1), 0u);
  EXPECT_EQ(rate_to_u32(1e12), 4294967295u);
  EXPECT_EQ(rate_to_u32(std::nan("")), 0u);
}

TEST(CoreAudioReaders, DestroyFailuresAreOnlyLogged) {
  pelu::log::Capture logs;
  sim::SimCoreAudio ca;
  // Neither ID was created in this simulation, so both calls fail; 560947818 is '!obj' in decimal.
  destroy_process_tap(ca, 4242);
  destroy_aggregate_device(ca, 4243);
  const char* target = "pelu_audio_capture::macos::coreaudio";
  EXPECT_TRUE(logs.contains(target, "AudioHardwareDestroyProcessTap failed: 560947818"));
  EXPECT_TRUE(logs.contains(target, "AudioHardwareDestroyAggregateDevice failed: 560947818"));
}

TEST(MacosVersion, TapRuleAndText) {
  const std::tuple<std::int64_t, std::int64_t, bool> rows[] = {
      {13, 9, false}, {14, 0, false}, {14, 1, false}, {14, 2, true},
      {14, 10, true}, {15, 0, true},  {26, 0, true},
  };
  for (auto [major, minor, available] : rows)
    EXPECT_EQ(process_taps_available({major, minor, 0}), available) << major << "." << minor;
  sim::SimOsVersion os({15, 4, 1});
  EXPECT_EQ(macos_version_text(macos_version(os)), "macOS 15.4.1");
}

}  // namespace
}  // namespace pelu::audio_capture::macos
