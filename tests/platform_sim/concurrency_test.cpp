// Control requests from several threads race each other and the I/O cycles of a
// running tap; CI runs this under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

TEST(SimMacConcurrency, RequestsFromManyThreadsWhileATapRuns) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  auto& ca = mac.coreaudio();
  AudioObjectID tap = 0;
  ASSERT_EQ(ca.AudioHardwareCreateProcessTap(
                CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject::array()), &tap),
            noErr);
  NSObject agg = {{"uid", "agg"},
                  {"taps", NSObject::array({{{"uid", "SIM-TAP-" + std::to_string(tap)}}})}};
  AudioObjectID device = 0;
  ASSERT_EQ(ca.AudioHardwareCreateAggregateDevice(agg, &device), noErr);
  // The I/O block holds a reference to this counter, which is declared after mac and so destroyed
  // before it. That is why the driver is stopped and the proc destroyed before the scope ends.
  std::atomic<std::uint64_t> cycles{0};
  AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(ca.AudioDeviceCreateIOProcIDWithBlock(
                &proc, device, nullptr,
                [&](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*,
                    const AudioTimeStamp*) { cycles.fetch_add(1, std::memory_order_relaxed); }),
            noErr);
  // The order is fixed by the ids: the aggregate names the tap by the id just returned (id 7 gives
  // "SIM-TAP-7"), and the proc is created on that aggregate.
  ASSERT_EQ(ca.AudioDeviceStart(device, proc), noErr);
  ca.start_realtime_driver();

  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // In round 0, threads 0 to 5 take pids 1, 2, 3, 4, 5 and 1, so threads 0 and 5 already
      // collide there.
      for (int i = 0; i < kRounds; ++i) {
        // Every thread works on the same few pids, so adds, sets and removes meet.
        std::string pid = std::to_string(1 + (i + t) % 5);
        test::handle(ops, R"({"op":"audio.process.add","pid":)" + pid +
                              R"(,"output":true,"signal":{"kind":"sine","hz":440,"amp":0.1}})");
        test::handle(ops, R"({"op":"audio.process.set","pid":)" + pid + R"(,"output":false})");
        // Only these two replies are counted. Whether an add, set or remove succeeds depends on
        // what another thread just did to the same pid.
        if (test::handle(ops, R"({"op":"audio.processes"})")["ok"] != true) ++failures;
        if (test::handle(ops, R"({"op":"audio.live"})")["ok"] != true) ++failures;
        // Odd rounds ask for 44100 and even ones for 48000, so the output format is changed while
        // the tap is running.
        test::handle(ops, R"({"op":"audio.device.set","role":"output","rate_hz":)" +
                              std::string(i % 2 ? "44100" : "48000") + R"(,"channels":2})");
        test::handle(ops,
                     R"({"op":"os.version","major":15,"minor":)" + std::to_string(i % 7) + "}");
        test::handle(ops, R"({"op":"audio.process.remove","pid":)" + pid + "}");
      }
    });
  }
  for (auto& t : threads) t.join();
  // The driver keeps running the tap while requests come in.
  std::uint64_t before = cycles.load();
  while (cycles.load() < before + 2) std::this_thread::yield();
  // Reached only after two more cycles since the joins. A tap stalled by the requests would hang
  // the test in the loop above rather than fail an expectation.
  ca.stop_realtime_driver();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ca.AudioDeviceStop(device, proc), noErr);
  EXPECT_EQ(ca.AudioDeviceDestroyIOProcID(device, proc), noErr);
}

}  // namespace
}  // namespace pelu::platform::sim
