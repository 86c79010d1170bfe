/*
 * Drives the simulated audio system through its control ops, sent as JSON lines, and checks the
 * effect through the CoreAudio calls a program would use. The fixture joins a SimMac and a
 * ControlOps, so an op sent with call() changes the same world that read() and process_objects()
 * look at. Other tests go the opposite way, making CoreAudio objects and then asking the ops about
 * them. Replies are mostly compared as whole JSON text, which also fixes the order of their keys.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

using test::handle;

// Builds the address for the global scope and the main element, which is where the properties read
// here live.
AudioObjectPropertyAddress address(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Reads one property of fixed size as a T. A failed call is reported but does not end the test,
// and the value then is whatever the call left in the zeroed T. For a CFStringRef the caller owns
// the reference and has to release it.
template <class T>
T read(SimCoreAudio& ca, AudioObjectID object, AudioObjectPropertySelector selector) {
  T value{};
  std::uint32_t size = sizeof value;
  auto a = address(selector);
  EXPECT_EQ(ca.AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &value), noErr);
  return value;
}

// Asks for the size in bytes first, then fetches that many ids. With no processes the size is 0
// and the second call is left out.
std::vector<AudioObjectID> process_objects(SimCoreAudio& ca) {
  auto a = address(kAudioHardwarePropertyProcessObjectList);
  std::uint32_t size = 0;
  EXPECT_EQ(ca.AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size),
            noErr);
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  if (!ids.empty()) {
    EXPECT_EQ(
        ca.AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()),
        noErr);
  }
  return ids;
}

class AudioOps : public ::testing::Test {
 protected:
  // Registers the ops on this fixture's own SimMac. `mac_` is declared before `ops_`, so it is
  // built first and destroyed last, and the ops do not outlive the system they act on.
  AudioOps() { add_control_ops(ops_, mac_); }
  ControlJson call(const std::string& line) { return handle(ops_, line); }
  SimMac mac_;
  ControlOps ops_;
};

TEST_F(AudioOps, DefaultWorldHasTwoDevicesNoProcessesAndMacos15) {
  auto& ca = mac_.coreaudio();
  EXPECT_TRUE(process_objects(ca).empty());
  // The devices are found through the system object, as a program would find them, not through the
  // simulator's own functions.
  auto out =
      read<AudioObjectID>(ca, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  auto in =
      read<AudioObjectID>(ca, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  EXPECT_EQ(read<double>(ca, out, kAudioDevicePropertyNominalSampleRate), 48000);
  EXPECT_EQ(read<double>(ca, in, kAudioDevicePropertyNominalSampleRate), 48000);
  auto v = mac_.os_version().operatingSystemVersion();
  EXPECT_EQ(std::tuple(v.majorVersion, v.minorVersion, v.patchVersion), std::tuple(15, 0, 0));
}

TEST_F(AudioOps, AddedProcessIsWhatCoreAudioReports) {
  // The reply repeats the process with its defaults filled in: `input` was not given and comes
  // back as false, and the whole number 440 comes back as 440.0.
  EXPECT_EQ(
      call(R"({"op":"audio.process.add","pid":4242,"bundle":"com.microsoft.teams2","output":true,
                     "signal":{"kind":"sine","hz":440,"amp":0.5}})")
          .dump(),
      R"({"ok":true,"process":{"pid":4242,"bundle":"com.microsoft.teams2","output":true,"input":false,)"
      R"("signal":{"kind":"sine","hz":440.0,"amp":0.5}}})");
  auto& ca = mac_.coreaudio();
  auto ids = process_objects(ca);
  ASSERT_EQ(ids.size(), 1u);
  // The same process seen from the CoreAudio side: pid, running state and bundle must match what
  // the op was given.
  EXPECT_EQ(read<std::int32_t>(ca, ids[0], kAudioProcessPropertyPID), 4242);
  EXPECT_EQ(read<std::uint32_t>(ca, ids[0], kAudioProcessPropertyIsRunningOutput), 1u);
  EXPECT_EQ(read<std::uint32_t>(ca, ids[0], kAudioProcessPropertyIsRunningInput), 0u);
  auto bundle = read<CFStringRef>(ca, ids[0], kAudioProcessPropertyBundleID);
  EXPECT_EQ(cf_string_utf8(bundle), "com.microsoft.teams2");
  // The property read handed over a reference, so it is released here once its text has been
  // compared.
  CFRelease(bundle);

  // A process without a bundle identifier, and the list in the order of adding.
  EXPECT_EQ(call(R"({"op":"audio.process.add","pid":7})")["ok"], true);
  EXPECT_EQ(
      call(R"({"op":"audio.processes"})").dump(),
      R"({"ok":true,"processes":[{"pid":4242,"bundle":"com.microsoft.teams2","output":true,"input":false,)"
      R"("signal":{"kind":"sine","hz":440.0,"amp":0.5}},)"
      R"({"pid":7,"bundle":null,"output":false,"input":false,"signal":{"kind":"silence"}}]})");
}

TEST_F(AudioOps, SetChangesTheRunningProcessAndWhatATapHears) {
  auto& ca = mac_.coreaudio();
  ASSERT_EQ(
      call(
          R"({"op":"audio.process.add","pid":10,"output":true,"signal":{"kind":"constant","value":0.25}})")
          ["ok"],
      true);
  AudioObjectID process = *ca.find_process(10);
  AudioObjectID tap = 0;
  // Builds the chain a recorder needs: a tap on the process, an aggregate device that contains the
  // tap, and an IO proc on that device. What the process plays then reaches the block below.
  ASSERT_EQ(ca.AudioHardwareCreateProcessTap(
                CATapDescription::initMonoMixdownOfProcesses(NSObject::array({process})), &tap),
            noErr);
  auto uid = read<CFStringRef>(ca, tap, kAudioTapPropertyUID);
  // The aggregate device refers to its tap by UID. The text is taken out of the string before the
  // reference is released.
  NSObject agg = {{"uid", "agg-test"}, {"taps", NSObject::array({{{"uid", cf_string_utf8(uid)}}})}};
  CFRelease(uid);
  AudioObjectID device = 0;
  ASSERT_EQ(ca.AudioHardwareCreateAggregateDevice(agg, &device), noErr);
  std::vector<float> heard;
  AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(ca.AudioDeviceCreateIOProcIDWithBlock(
                &proc, device, nullptr,
                [&](const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*) {
                  // Keeps just the first sample of each cycle. The signals are constant, so one
                  // value tells what the whole cycle held.
                  heard.push_back(static_cast<const float*>(in->mBuffers[0].mData)[0]);
                }),
            noErr);
  ASSERT_EQ(ca.AudioDeviceStart(device, proc), noErr);
  // Cycles run only when the test asks for them, so each change below falls exactly between two
  // cycles.
  ca.run_io_cycles(1);
  // Only the signal is given. The process must stay on output, or the next cycle would hear 0 and
  // not -0.5.
  EXPECT_EQ(
      call(
          R"({"op":"audio.process.set","pid":10,"signal":{"kind":"constant","value":-0.5}})")["ok"],
      true);
  ca.run_io_cycles(1);
  // Turning the output off silences the tap and leaves the process in place: the third cycle hears
  // 0.
  EXPECT_EQ(call(R"({"op":"audio.process.set","pid":10,"output":false})")["process"]["output"],
            false);
  ca.run_io_cycles(1);
  // One value for each cycle: the first signal, the changed signal and the silence.
  EXPECT_EQ(heard, (std::vector<float>{0.25f, -0.5f, 0.0f}));
  EXPECT_EQ(call(R"({"op":"audio.live"})").dump(),
            R"({"ok":true,"taps":1,"aggregate_devices":1,"io_procs":1,"running_io_procs":1})");
  // Taken down in the reverse order of building. The last check expects all four counts back at 0,
  // so a forgotten object would show there.
  EXPECT_EQ(ca.AudioDeviceStop(device, proc), noErr);
  EXPECT_EQ(ca.AudioDeviceDestroyIOProcID(device, proc), noErr);
  EXPECT_EQ(ca.AudioHardwareDestroyAggregateDevice(device), noErr);
  EXPECT_EQ(ca.AudioHardwareDestroyProcessTap(tap), noErr);
  EXPECT_EQ(call(R"({"op":"audio.live"})").dump(),
            R"({"ok":true,"taps":0,"aggregate_devices":0,"io_procs":0,"running_io_procs":0})");
}

TEST_F(AudioOps, RemoveDeviceSetFailAndOsVersion) {
  auto& ca = mac_.coreaudio();
  ASSERT_EQ(call(R"({"op":"audio.process.add","pid":10})")["ok"], true);
  EXPECT_EQ(call(R"({"op":"audio.process.remove","pid":10})").dump(), R"({"ok":true})");
  EXPECT_TRUE(process_objects(ca).empty());

  // The device keeps its UID while rate and channels change, and an output device reports no input
  // channels.
  EXPECT_EQ(
      call(R"({"op":"audio.device.set","role":"output","rate_hz":44100,"channels":2})").dump(),
      R"({"ok":true,"device":{"uid":"SimOutput","rate_hz":44100.0,"input_channels":0,"output_channels":2}})");
  AudioObjectID tap = 0;
  ASSERT_EQ(ca.AudioHardwareCreateProcessTap(
                CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array()), &tap),
            noErr);
  // A tap made after the change has the rate of the output device, 44100, not the default 48000.
  EXPECT_EQ(read<AudioStreamBasicDescription>(ca, tap, kAudioTapPropertyFormat).mSampleRate, 44100);
  EXPECT_EQ(
      call(R"({"op":"audio.device.set","role":"input","rate_hz":16000,"channels":1})")["device"]
                                                                                      ["rate_hz"],
      16000.0);
  auto in = ca.default_input_device();
  EXPECT_EQ(read<double>(ca, in, kAudioDevicePropertyNominalSampleRate), 16000);

  // Plans a failure for the next tap creation. The status may be given as a four-character code,
  // and "nope" is the value of kAudioHardwareIllegalOperationError.
  EXPECT_EQ(
      call(R"({"op":"audio.fail","call":"AudioHardwareCreateProcessTap","status":"nope"})").dump(),
      R"({"ok":true})");
  EXPECT_EQ(ca.AudioHardwareCreateProcessTap(
                CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array()), &tap),
            kAudioHardwareIllegalOperationError);
  // The planned failure is used up by one call, so the same request now succeeds.
  EXPECT_EQ(ca.AudioHardwareCreateProcessTap(
                CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array()), &tap),
            noErr);
  // A status can also be a plain number, and it comes back from the call unchanged.
  EXPECT_EQ(call(R"({"op":"audio.fail","call":"AudioDeviceStart","status":-50})")["ok"], true);
  EXPECT_EQ(ca.AudioDeviceStart(1, 1), -50);

  // The patch number was left out and becomes 0. Programs that ask for the system version see the
  // new one from then on.
  EXPECT_EQ(call(R"({"op":"os.version","major":14,"minor":1})").dump(),
            R"({"ok":true,"major":14,"minor":1,"patch":0})");
  auto v = mac_.os_version().operatingSystemVersion();
  EXPECT_EQ(std::tuple(v.majorVersion, v.minorVersion, v.patchVersion), std::tuple(14, 1, 0));
}

TEST_F(AudioOps, RefusedRequestsChangeNothing) {
  // One process exists from the start, so the cases can tell a duplicate pid (10) from an unknown
  // one (99).
  ASSERT_EQ(call(R"({"op":"audio.process.add","pid":10})")["ok"], true);
  // Each pair is a request and the exact error it must get. The cases cover missing, unknown and
  // mistyped fields and values out of range. Errors inside the signal name the field by its path,
  // such as `signal.amp`. Many requests use the valid new pid 11 with one bad field, so a process
  // added before all fields are checked would show up in the count below.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":"audio.process.add"})", "missing field `pid`"},
      {R"({"op":"audio.process.add","pid":10})", "an audio process with pid 10 exists already"},
      {R"({"op":"audio.process.add","pid":0})", "field `pid` must be from 1 to 2147483647"},
      {R"({"op":"audio.process.add","pid":11,"bundle":5})", "field `bundle` must be a string"},
      {R"({"op":"audio.process.add","pid":11,"output":1})", "field `output` must be true or false"},
      {R"({"op":"audio.process.add","pid":11,"signal":"sine"})",
       "field `signal` must be a signal object"},
      {R"({"op":"audio.process.add","pid":11,"signal":{}})", "missing field `signal.kind`"},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"square"}})",
       "field `signal.kind` must be \"silence\", \"constant\", \"sine\" or \"wav\""},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"sine","hz":440}})",
       "missing field `signal.amp`"},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"sine","hz":0,"amp":1}})",
       "field `signal.hz` must be above 0"},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"sine","hz":440,"amp":2}})",
       "field `signal.amp` must be a number from 0.0 to 1.0"},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"constant","value":0.1,"hz":3}})",
       "unknown field `signal.hz`"},
      {R"({"op":"audio.process.add","pid":11,"signal":{"kind":"wav","path":"/nonexistent/x.wav"}})",
       "field `signal.path`: /nonexistent/x.wav: cannot be read (No such file or directory)"},
      {R"({"op":"audio.process.add","pid":11,"playing":true})", "unknown field `playing`"},
      {R"({"op":"audio.process.set","pid":99})", "no audio process with pid 99"},
      {R"({"op":"audio.process.set","pid":10,"output":"on"})",
       "field `output` must be true or false"},
      {R"({"op":"audio.process.remove","pid":99})", "no audio process with pid 99"},
      {R"({"op":"audio.processes","pid":10})", "unknown field `pid`"},
      {R"({"op":"audio.device.set","role":"speaker","rate_hz":48000,"channels":2})",
       "field `role` must be \"output\" or \"input\""},
      {R"({"op":"audio.device.set","role":"output","rate_hz":0,"channels":2})",
       "field `rate_hz` must be a number from 1.0 to 768000.0"},
      {R"({"op":"audio.device.set","role":"output","rate_hz":48000})", "missing field `channels`"},
      {R"({"op":"audio.fail","call":"AudioDeviceExplode","status":-50})",
       "field `call` names no simulated CoreAudio call: AudioDeviceExplode"},
      {R"({"op":"audio.fail","call":"AudioDeviceStart","status":"toolong"})",
       "field `status` must be a whole number or a four-character code such as \"nope\""},
      {R"({"op":"audio.fail","call":"AudioDeviceStart","status":0})",
       "field `status` must not be 0 (noErr)"},
      {R"({"op":"audio.fail","call":"AudioDeviceStart"})", "missing field `status`"},
      {R"({"op":"os.version","minor":1})", "missing field `major`"},
      {R"({"op":"os.version","major":"15"})", "field `major` must be a whole number"},
  };
  for (const auto& [line, error] : cases) {
    // Names the request in the failure output, since all cases share the one check below.
    SCOPED_TRACE(line);
    EXPECT_EQ(call(line), ControlOps::error_reply(error));
  }
  // Still only pid 10: no refused request added, changed the number of, or removed a process.
  EXPECT_EQ(call(R"({"op":"audio.processes"})")["processes"].size(), 1u);
  // Checking the call name for `audio.fail` must not make the call itself, so AudioDeviceStart was
  // never counted.
  EXPECT_EQ(mac_.coreaudio().calls(SimCall::AudioDeviceStart), 0u);
}

TEST_F(AudioOps, WavSignalLoopsTheFileAtTheDevicesRate) {
  test::TempDir dir;
  // Two 16-bit samples at 24 kHz. Divided by 32768 they are 0.5 and -0.5.
  dir.write("two.wav", test::wav_bytes(24000, 1, {16384, -16384}));
  // Parsed here and not through call(), because the request needs a folder against which the
  // relative path `two.wav` is resolved.
  auto r = ControlRequest::parse(
      R"({"op":"audio.process.add","pid":5,"output":true,"signal":{"kind":"wav","path":"two.wav"}})",
      dir.path());
  ASSERT_TRUE(r);
  auto reply = ops_.handle(*r);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The reply names the resolved path, not the relative one from the request.
  EXPECT_EQ(reply["process"]["signal"]["path"], (dir.path() / "two.wav").string());
  auto processes = mac_.coreaudio().processes();
  ASSERT_EQ(processes.size(), 1u);
  // Refers into the local copy of the list, so `processes` has to stay alive while the signal is
  // used.
  const Signal& s = processes[0].spec.signal;
  // At 48 kHz each sample of the 24 kHz file lasts two frames; then the file starts again.
  std::vector<float> got;
  got.reserve(6);
  // The signal is asked by frame number and device rate. Frame 3 falls on the file's second
  // sample, and frame 4 would be its third, so it wraps to the first and gives 0.5 again.
  for (std::uint64_t f = 0; f < 6; ++f) got.push_back(s(f, 48000));
  EXPECT_EQ(got, (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace pelu::platform::sim
