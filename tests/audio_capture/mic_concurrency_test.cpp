// Microphone captures started, run and stopped from several threads at once; CI
// runs these under ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "pelu/audio_capture/macos/mic_capture.h"
#include "pelu/audio_capture/macos/mic_permission.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_avfoundation.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "test_support.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
namespace sim = pelu::platform::sim;
using test::EventLog;

using test::ramp;

// Every frame of one capture continues the ramp from its own first sample.
void expect_gapless(const std::vector<Frame>& frames) {
  // The counter runs on across frames, so one lost or repeated sample shifts every later value.
  // With 320-sample frames, frame 4 starts at sample 1280 and must read 0.280.
  std::uint64_t sample = 0;
  // Written as i + 1 because size() - 1 would wrap round on an empty list.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {  // the last one may be padded
    ASSERT_EQ(frames[i].seq, i);
    for (float x : frames[i].samples) ASSERT_EQ(x, float(sample++ % 1000) / 1000.0f);
  }
}

TEST(MicCaptureConcurrency, TwoThreadsStartingAtOnceGetTwoIndependentCaptures) {
  sim::SimCoreAudio ca;
  AudioObjectID mic = ca.add_device("SimInput", 16000, 1, ramp());
  ca.set_default_input_device(mic);
  ca.set_frames_per_cycle(320);
  constexpr int kThreads = 2;
  EventLog logs[kThreads];
  // Each thread fills only its own slot, so no lock is needed; the join makes the slots visible to
  // the test thread.
  std::optional<MicCapture> captures[kThreads];
  // Reusable: once both threads have arrived it is ready again, and the stopping threads wait on
  // it too.
  std::barrier together(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      together.arrive_and_wait();
      auto started = MicCapture::start(ca, logs[t].sink());
      // A failed ASSERT leaves only this lambda; the count of running IO procs after the join then
      // ends the test before an empty slot is used.
      ASSERT_TRUE(started);
      captures[t].emplace(std::move(*started));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(ca.running_io_procs(), std::size_t(kThreads));
  // One cycle at a time, with both logs caught up before the next, so neither capture falls
  // behind.
  for (int i = 0; i < 20; ++i) {
    ca.run_io_cycles(1);
    for (auto& log : logs) ASSERT_TRUE(log.wait_count<Frame>(std::size_t(i + 1)));
  }
  threads.clear();
  std::uint64_t frames[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      together.arrive_and_wait();
      frames[t] = captures[t]->stop().value().frames;
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    // Each capture gets all 20 cycles, not a share of them.
    EXPECT_EQ(frames[t], 20u);
    expect_gapless(logs[t].of<Frame>());
  }
  EXPECT_EQ(ca.live_io_procs(), 0u);
}

TEST(MicCaptureConcurrency, CapturesComeAndGoWhileTheDriverRunsAndTheSignalChanges) {
  sim::SimCoreAudio ca;
  AudioObjectID mic = ca.add_device("SimInput", 48000, 2, sim::sine(300, 0.3f));
  ca.set_default_input_device(mic);
  ca.set_frames_per_cycle(64);
  sim::SimAVFoundation av;
  pelu::log::Capture logs;
  ca.start_realtime_driver();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      ca.set_device_input(mic, i % 2 ? sim::silence() : sim::sine(200.0 + i % 7, 0.4f));
      // Walks through the four authorization values, so a request may be answered at once or stay
      // pending, depending on when it comes.
      av.set_status(i % 4);
      (void)mic_permission_status(av);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> owners;
  owners.reserve(3);
  for (int t = 0; t < 3; ++t) {
    owners.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        EventLog events;
        auto started = MicCapture::start(ca, events.sink());
        ASSERT_TRUE(started);
        // At least four IO calls have run, so the stop meets a capture that is already delivering.
        ASSERT_TRUE(test::eventually([&] { return started->counters().io_calls > 3; }));
        auto counts = started->stop();
        ASSERT_TRUE(counts);
        // Holds only if stop returns after the last frame has reached the sink.
        EXPECT_EQ(counts->frames, events.count<Frame>());
        MicCapture::release(std::move(*started));
      }
    });
  }
  std::thread asker([&] {
    for (int i = 0; i < 50; ++i) request_mic_permission(av);
  });
  for (auto& t : owners) t.join();
  asker.join();
  // Set only after the captures and requests are over, so the signal and the status keep changing
  // during them.
  done = true;
  changer.join();
  // No thread can ask any more, so this settles every request left open.
  av.answer_pending(true);
  ca.stop_realtime_driver();
  EXPECT_EQ(ca.live_io_procs(), 0u);
  EXPECT_EQ(av.pending(), 0u);
  EXPECT_EQ(av.requests().size(), 50u);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
