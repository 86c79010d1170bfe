// Concurrency tests; CI runs them under ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <thread>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/audio_capture/chunk_channel.h"
#include "pelu/audio_capture/macos/tap_backend.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "test_support.h"

namespace pelu::audio_capture {
namespace {

using namespace std::chrono_literals;
namespace sim = pelu::platform::sim;

// Checks that chunks arrive complete and in order while both sides run at full speed. The queue
// fills up many times over the 20000 chunks, so the Full path is exercised too.
TEST(ChunkChannelConcurrency, ProducerAndConsumerThreadsKeepOrder) {
  auto [tx, rx] = chunk_channel();
  constexpr int kChunks = 20000;
  std::thread producer([tx = std::move(tx)]() mutable {
    std::vector<float> chunk(64);
    // i advances only after Sent. A chunk that met a full queue is offered again with the same
    // value, so the receiver may expect numbers without gaps.
    for (int i = 0; i < kChunks;) {
      std::fill(chunk.begin(), chunk.end(), float(i));
      if (tx.send(chunk) == SendResult::Sent)
        ++i;
      else
        std::this_thread::yield();
    }
  });
  std::vector<float> chunk;
  int expected = 0;
  for (;;) {
    RecvResult r = recv_chunk(rx, chunk);
    // The thread holds the only sender, which goes when the thread ends. The resulting
    // Disconnected is what ends this loop.
    if (r == RecvResult::Disconnected) break;
    if (r != RecvResult::Chunk) continue;
    ASSERT_EQ(chunk.size(), 64u);
    // First and last sample are both compared, as a chunk mixed from two sends would differ
    // between them. Floats hold whole numbers up to 20000 exactly.
    ASSERT_EQ(chunk.front(), float(expected));
    ASSERT_EQ(chunk.back(), float(expected));
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kChunks);
}

// One thread sends 1 to 5000, the other -1 to -5000, so the sign tells whose chunk it is. The two
// streams may interleave freely, but within each of them the order must hold.
TEST(ChunkChannelConcurrency, TwoSendersOneReceiver) {
  auto [tx, rx] = chunk_channel();
  auto run = [](ChunkSender sender, float sign) {
    for (int i = 1; i <= 5000;) {
      float v = sign * float(i);
      if (sender.send({&v, 1}) == SendResult::Sent)
        ++i;
      else
        std::this_thread::yield();
    }
  };
  std::thread a(run, tx, 1.0f);
  // Moved, not copied as for the first thread. A sender left in this function would keep the
  // channel connected, and the receive loop would never see Disconnected.
  std::thread b(run, std::move(tx), -1.0f);
  float last_pos = 0, last_neg = 0;
  int received = 0;
  std::vector<float> chunk;
  while (recv_chunk(rx, chunk) != RecvResult::Disconnected) {
    if (chunk.empty()) continue;
    float v = chunk[0];
    if (v > 0) {
      ASSERT_EQ(v, last_pos + 1);
      last_pos = v;
    } else {
      ASSERT_EQ(v, last_neg - 1);
      last_neg = v;
    }
    ++received;
  }
  a.join();
  b.join();
  EXPECT_EQ(received, 10000);
}

// Runs the real TapBackend on a simulated CoreAudio that has one 48000 Hz output device and one
// playing Zoom process. A thread of the fixture turns the I/O cycles, so frames arrive on a
// different thread from the one that starts and stops sessions.
class CaptureConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a value inherited from the environment out of the tests.
    unsetenv(macos::kTapWithOutputEnv);
    ca_.set_default_output_device(ca_.add_device("speakers", 48000));
    ca_.add_process({4242, "us.zoom.xos", true, false, sim::sine(440, 0.5f)});
    // 480 frames at 48000 Hz make a cycle of 10 ms.
    ca_.set_frames_per_cycle(480);
  }
  void TearDown() override {
    // Also needed when a test left early through an ASSERT: destroying a std::thread that is still
    // joinable ends the program. After a normal stop the second call does nothing.
    stop_driving();
    ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-auto") == 0; }));
    // Taps, aggregate devices and I/O procs must be gone by now, however the sessions ended.
    EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
  }

  // I/O cycles from a thread of their own, as CoreAudio would run them.
  void drive() {
    driver_ = std::thread([this] {
      while (!stop_.load()) {
        ca_.run_io_cycles(1);
        std::this_thread::yield();
      }
    });
  }
  // stop_ is not set back, so drive() works once per test; a thread started after this would end
  // at once.
  void stop_driving() {
    stop_.store(true);
    if (driver_.joinable()) driver_.join();
  }

  sim::SimCoreAudio ca_;
  sim::SimOsVersion os_;
  std::atomic<bool> stop_{false};
  std::thread driver_;
  pelu::log::Capture logs_;
};

TEST_F(CaptureConcurrency, StopRacesAnAutoStop) {
  constexpr int kRounds = 20;
  // Atomic, because the false call comes from the test thread or from an auto-stop thread,
  // whichever ends the session.
  std::atomic<int> listener_false{0};
  {
    AudioState audio(std::make_unique<macos::TapBackend>(ca_, os_));
    audio.supervisor().set_listener([&](bool capturing) {
      if (!capturing) ++listener_false;
    });
    drive();
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<bool> refused{false};
      ASSERT_TRUE(audio.supervisor().start("app:us.zoom.", 480, 48000, [&](const CaptureEvent&) {
        refused.store(true);
        return false;  // the consumer is gone at once: the sink starts an auto-stop
      }));
      // Waits until the consumer has refused, so that the stop below really competes with an
      // auto-stop. Whichever comes second finds the session over and does nothing, so the result
      // of stop() is left unchecked.
      ASSERT_TRUE(test::eventually([&] { return refused.load(); }));
      audio.supervisor().stop(StopReason::Requested);  // races the auto-stop
      ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-auto") == 0; }));
      EXPECT_FALSE(audio.supervisor().is_active());
    }
    stop_driving();
  }
  int ended = 0;
  // rfind from position 0 is a test for the prefix, and its result adds 0 or 1.
  for (const auto& r : logs_.records()) ended += r.message.rfind("capture ended: reason=", 0) == 0;
  EXPECT_EQ(ended, kRounds);  // each session stopped exactly once, by one of the two
  EXPECT_EQ(listener_false.load(), kRounds);
}

// Starts 15 sessions one after another while frames keep flowing, each replacing the one before. A
// session must see only its own frames, and the listener a strict alternation.
TEST_F(CaptureConcurrency, ReplaceDuringDelivery) {
  constexpr int kSessions = 15;
  struct Session {
    std::mutex mutex;  // guards seqs
    std::vector<std::uint64_t> seqs;
  };
  // Declared before audio so that the sessions outlive the consumers, which hold plain pointers to
  // them. The unique_ptr keeps a Session in place when the vector grows.
  std::vector<std::unique_ptr<Session>> sessions;
  std::mutex listener_mutex;
  std::vector<bool> listener_calls;
  {
    AudioState audio(std::make_unique<macos::TapBackend>(ca_, os_));
    audio.supervisor().set_listener([&](bool capturing) {
      std::lock_guard lock(listener_mutex);
      listener_calls.push_back(capturing);
    });
    drive();
    for (int i = 0; i < kSessions; ++i) {
      sessions.push_back(std::make_unique<Session>());
      Session* s = sessions.back().get();
      ASSERT_TRUE(audio.supervisor().start(i % 2 ? "endpoint" : "app:us.zoom.", 160, 16000,
                                           [s](CaptureEvent e) {
                                             if (auto* frame = std::get_if<Frame>(&e)) {
                                               std::lock_guard lock(s->mutex);
                                               s->seqs.push_back(frame->seq);
                                             }
                                             return true;
                                           }));
      // Three frames prove that delivery is under way before the next round replaces the session.
      ASSERT_TRUE(test::eventually([s] {
        std::lock_guard lock(s->mutex);
        return s->seqs.size() >= 3;
      }));
    }
    stop_driving();
  }  // released: Shutdown
  for (auto& s : sessions) {
    std::lock_guard lock(s->mutex);
    // Sequence numbers start at 0 in each session and have no gaps, so a frame lost, repeated or
    // taken from a neighbouring session would break the match with the index.
    for (std::size_t i = 0; i < s->seqs.size(); ++i) ASSERT_EQ(s->seqs[i], i);
  }
  // One true, fourteen pairs of false and true for the replacements, and a last false from the
  // release: 30 calls.
  std::vector<bool> expected{true};
  for (int i = 1; i < kSessions; ++i) {
    expected.push_back(false);
    expected.push_back(true);
  }
  expected.push_back(false);
  EXPECT_EQ(listener_calls, expected);
}

// Uses the simulator's own driver in place of the fixture's thread and the backend without a
// supervisor. The driver is stopped first, so backend.stop() runs with no more cycles coming.
TEST_F(CaptureConcurrency, RealtimeDriverFeedsACapture) {
  test::EventLog events;
  macos::TapBackend backend(ca_, os_);
  ASSERT_TRUE(backend.start("app:us.zoom.", 480, 48000, events.sink()));
  ca_.start_realtime_driver();
  ASSERT_TRUE(events.wait_count<Frame>(3));
  ca_.stop_realtime_driver();
  ASSERT_TRUE(backend.stop());
}

}  // namespace
}  // namespace pelu::audio_capture
