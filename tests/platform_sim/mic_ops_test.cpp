/*
 * A control request sets the signal of the default input device or the state of the microphone
 * permission, and the tests check the result where an application would meet it: in the samples an
 * I/O proc receives, and in the status, class and request answers of the simulated AVFoundation.
 * The fixture ties one set of ops to one SimMac, call() sends a request, and one_cycle() records
 * what the device plays at that moment. Each test starts with a new SimMac, so no signal or
 * permission carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pelu/platform/sim/scenario.h"
#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

using test::handle;

class MicOps : public ::testing::Test {
 protected:
  MicOps() { add_control_ops(ops_, mac_); }
  ControlJson call(const std::string& line) { return handle(ops_, line); }

  // What one I/O cycle of the default input device hands to an I/O proc.
  std::vector<float> one_cycle(std::uint32_t frames) {
    auto& ca = mac_.coreaudio();
    // Sets how many frames the next cycle delivers. The proc is created, started, run for one
    // cycle and destroyed within this call, so the block never outlives the local vector it writes
    // to, and each call starts with a new proc.
    ca.set_frames_per_cycle(frames);
    std::vector<float> heard;
    AudioDeviceIOProcID proc = 0;
    AudioObjectID device = ca.default_input_device();
    EXPECT_EQ(ca.AudioDeviceCreateIOProcIDWithBlock(
                  &proc, device, nullptr,
                  [&heard](const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                           AudioBufferList*, const AudioTimeStamp*) {
                    const auto* data = static_cast<const float*>(in->mBuffers[0].mData);
                    // The size is in bytes and a float takes 4: a cycle of 8 frames on one channel
                    // is 32 bytes, so 8 samples are copied.
                    heard.assign(data, data + in->mBuffers[0].mDataByteSize / 4);
                  }),
              noErr);
    EXPECT_EQ(ca.AudioDeviceStart(device, proc), noErr);
    // The block has run by the time this returns, which is why the result can be read without
    // waiting.
    ca.run_io_cycles(1);
    EXPECT_EQ(ca.AudioDeviceDestroyIOProcID(device, proc), noErr);
    return heard;
  }

  // Declared before the ops that work on it, so it is destroyed after them.
  SimMac mac_;
  ControlOps ops_;
  test::TempDir dir_;
};

TEST_F(MicOps, TheDefaultMicrophoneHearsSilenceAndThePermissionIsNotDetermined) {
  EXPECT_EQ(one_cycle(4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(call(R"({"op":"mic.permission"})").dump(),
            R"({"ok":true,"class":true,"status":"not_determined","pending":0,"requests":[]})");
}

TEST_F(MicOps, SignalIsWhatTheDefaultInputDeviceHears) {
  EXPECT_EQ(call(R"({"op":"mic.signal","signal":{"kind":"sine","hz":1000,"amp":0.5}})").dump(),
            R"({"ok":true,"device":{"uid":"SimInput","rate_hz":48000.0,"input_channels":1,)"
            R"("signal":{"kind":"sine","hz":1000.0,"amp":0.5}}})");
  // At 48000 Hz, 48 frames last one millisecond, one full period of 1000 Hz. The sine starts at
  // phase zero: sample 0 is 0 and sample 12, a quarter period on, is the peak of 0.5.
  auto heard = one_cycle(48);
  ASSERT_EQ(heard.size(), 48u);
  for (std::size_t k = 0; k < heard.size(); ++k)
    EXPECT_NEAR(heard[k], 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(k) / 48000), 1e-6)
        << k;

  EXPECT_TRUE(call(R"({"op":"mic.signal","signal":{"kind":"silence"}})")["ok"]);
  EXPECT_EQ(one_cycle(8), std::vector<float>(8, 0.0f));
}

TEST_F(MicOps, AWavSignalLoopsTheRecordingFromTheScenariosFolder) {
  dir_.write("speech.wav", test::wav_bytes(48000, 1, {16384, -16384, 8192}));
  auto scenario = load_scenario(dir_.write("scenario.json", R"([
    {"op": "mic.signal", "signal": {"kind": "wav", "path": "speech.wav"}},
    {"op": "mic.permission", "status": "authorized"}
  ])"),
                                ops_);
  ASSERT_TRUE(scenario) << scenario.error();
  ASSERT_TRUE(apply_now(*scenario));
  // The samples are divided by 32768, so 16384 becomes 0.5 and 8192 becomes 0.25. Five frames from
  // a recording of three wrap round to its start after the third.
  EXPECT_EQ(one_cycle(5), (std::vector<float>{0.5f, -0.5f, 0.25f, 0.5f, -0.5f}));
  auto device = mac_.coreaudio().device(mac_.coreaudio().default_input_device());
  EXPECT_EQ(device->input_description["path"],
            (dir_.path() / "speech.wav").lexically_normal().string());
  EXPECT_EQ(mac_.avfoundation().status(), AVAuthorizationStatusAuthorized);
}

TEST_F(MicOps, BadRequestsNameTheField) {
  // Messages are compared in full, so a change of wording in the ops has to be made here too. A
  // status of 1.5 is a number but not a whole one and gets the same message as an unknown name.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":"mic.signal"})", "missing field `signal`"},
      {R"({"op":"mic.signal","signal":{"kind":"noise"}})",
       "field `signal.kind` must be \"silence\", \"constant\", \"sine\" or \"wav\""},
      {R"({"op":"mic.permission","status":"maybe"})",
       "field `status` must be a whole number or one of \"not_determined\", \"restricted\", "
       "\"denied\", "
       "\"authorized\""},
      {R"({"op":"mic.permission","status":1.5})",
       "field `status` must be a whole number or one of \"not_determined\", \"restricted\", "
       "\"denied\", "
       "\"authorized\""},
      {R"({"op":"mic.permission","answer":"yes"})", "field `answer` must be true or false"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    auto reply = call(line);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], error);
  }
  // None of the refused permission requests changed the status on its way to the error.
  EXPECT_EQ(mac_.avfoundation().status(), AVAuthorizationStatusNotDetermined);
}

TEST_F(MicOps, WithoutADefaultInputDeviceTheSignalHasNoEar) {
  mac_.coreaudio().set_default_input_device(kAudioObjectUnknown);
  auto reply = call(R"({"op":"mic.signal","signal":{"kind":"silence"}})");
  EXPECT_EQ(reply["error"], "there is no default input device");
}

TEST_F(MicOps, PermissionSetsTheRawStatusAndTheClassAndReadsTheRequestsBack) {
  // A status with no name is kept and reported as the bare number, while one with a name is
  // reported by name even when set by number, as 2 is below.
  EXPECT_EQ(call(R"({"op":"mic.permission","status":7})")["status"], 7);
  EXPECT_EQ(mac_.avfoundation().status(), 7);
  EXPECT_EQ(call(R"({"op":"mic.permission","status":"restricted"})")["status"], "restricted");
  EXPECT_EQ(call(R"({"op":"mic.permission","status":2})")["status"], "denied");
  // Switching the class off makes the lookup give null, so it has to be on again before the
  // requests below can be made.
  EXPECT_EQ(call(R"({"op":"mic.permission","class":false})")["class"], false);
  EXPECT_EQ(mac_.avfoundation().AVCaptureDevice(), nullptr);
  EXPECT_EQ(call(R"({"op":"mic.permission","class":true,"status":0})")["class"], true);

  std::vector<bool> answers;
  auto* device_class = mac_.avfoundation().AVCaptureDevice();
  ASSERT_NE(device_class, nullptr);
  device_class->requestAccessForMediaType(AVMediaTypeAudio,
                                          [&](bool granted) { answers.push_back(granted); });
  device_class->requestAccessForMediaType("vide",
                                          [&](bool granted) { answers.push_back(granted); });
  EXPECT_EQ(call(R"({"op":"mic.permission"})").dump(),
            R"({"ok":true,"class":true,"status":"not_determined","pending":2,"requests":[)"
            R"({"media_type":"soun","answer":null},{"media_type":"vide","answer":null}]})");
  // The answer goes to the audio request only; the status follows it.
  EXPECT_EQ(
      call(R"({"op":"mic.permission","answer":false})").dump(),
      R"({"ok":true,"class":true,"status":"denied","pending":1,"requests":[)"
      R"({"media_type":"soun","answer":false},{"media_type":"vide","answer":null}],"answered":1})");
  // Only the audio handler was called; the other request stays open, which is why pending went
  // from 2 to 1.
  EXPECT_EQ(answers, std::vector<bool>{false});
  // With no prompt open there is nothing to answer: the status stays.
  auto reply = call(R"({"op":"mic.permission","answer":true})");
  EXPECT_EQ(reply["answered"], 0);
  EXPECT_EQ(reply["status"], "denied");
}

}  // namespace
}  // namespace pelu::platform::sim
