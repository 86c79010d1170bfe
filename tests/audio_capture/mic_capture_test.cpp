/*
 * Tests microphone capture as a whole over a simulated device, then its two halves alone. In an
 * I/O cycle mic_ioproc mixes the input to mono and sends it as chunks through a bounded channel;
 * mic_worker, on its own thread, turns chunks into 16 kHz frames for the sink. Both halves share a
 * MicCells with the counters and the stop flag. Tests run the cycles by hand, so they must wait
 * for the sink's events, or for stop to end the worker, before they look at results.
 */
#include "pelu/audio_capture/macos/mic_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "pelu/audio_capture/macos/mic_io.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "test_support.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
using namespace std::chrono_literals;
using sim::SimCall;
using test::EventLog;

// Picks out the mic capture's own lines among everything that is logged.
constexpr const char* kTarget = "pelu_audio_capture::macos::mic";

using test::ramp;

// A sink that blocks in its first event until opened, and records every event.
class GatedSink {
 public:
  // The returned closure points back to this object, so the GatedSink has to outlive the capture
  // that uses it.
  CaptureSink sink() {
    return [this](CaptureEvent event) {
      std::unique_lock lock(mutex_);
      // entered_ stays set after the first event, so later ones skip the wait and go straight to
      // the log.
      if (!entered_) {
        entered_ = true;
        cv_.notify_all();
        // Waiting gives up the mutex, which lets wait_entered and open take it while the worker is
        // held here.
        cv_.wait(lock, [&] { return open_; });
      }
      lock.unlock();
      return log_.sink()(std::move(event));
    };
  }
  // True means that the worker is stuck inside its first event and takes nothing more from the
  // channel; false means that it did not get there within the hang guard.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kHangGuard, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  const EventLog& log() const { return log_; }

 private:
  std::mutex mutex_;  // guards the flags
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
  EventLog log_;
};

// A sink whose lifetime the test can see: the token's use count drops to 1 once
// the sink is released.
CaptureSink counted_sink(const std::shared_ptr<int>& token, EventLog& log) {
  return [token, sink = log.sink()](CaptureEvent event) { return sink(std::move(event)); };
}

// Joins the frames into one stream, so that a gap or a repeat at a frame border shows up as a
// wrong value.
std::vector<float> samples_of(const std::vector<Frame>& frames) {
  std::vector<float> out;
  for (const Frame& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
  return out;
}

class MicCaptureTest : public ::testing::Test {
 protected:
  // With 320 samples per cycle at 16000 Hz, one cycle fills exactly one frame; tests that need a
  // remainder change the cycle length or the device format.
  void SetUp() override {
    mic_ = ca_.add_device("SimInput", 16000, 1, ramp());
    ca_.set_default_input_device(mic_);
    ca_.set_frames_per_cycle(320);
  }

  // Runs cycles in batches that the channel holds, each taken before the next.
  void run_cycles(std::size_t n, std::size_t frames_per_cycle = 1) {
    // Starts from the frames already recorded, so a test can call this more than once.
    std::size_t target = events_.count<Frame>();
    while (n > 0) {
      // The channel holds 64 chunks. Batches of 32, each awaited before the next, keep a slow
      // worker from causing drops.
      std::size_t batch = std::min<std::size_t>(n, 32);
      ca_.run_io_cycles(batch);
      n -= batch;
      target += batch * frames_per_cycle;
      ASSERT_TRUE(events_.wait_count<Frame>(target));
    }
  }

  std::expected<MicCapture, CaptureError> start() { return MicCapture::start(ca_, events_.sink()); }

  // Captures are locals of the test bodies, so they are gone before the simulation and the log
  // that they use are destroyed.
  sim::SimCoreAudio ca_;
  AudioObjectID mic_ = 0;
  EventLog events_;
  pelu::log::Capture logs_;
};

// The source plays k % 1000 / 1000, so a sample's value tells its position; a first value of 0
// shows that nothing was lost at the start. Three full cycles leave no remainder, so stop adds no
// padded frame.
TEST_F(MicCaptureTest, SixteenKilohertzNeedsNoConverterAndTheFirstFrameHoldsTheFirstSamples) {
  auto mic = start();
  ASSERT_TRUE(mic) << mic.error().message();
  run_cycles(3);
  auto counts = mic->stop();
  ASSERT_TRUE(counts);
  auto frames = events_.of<Frame>();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].seq, i);
    EXPECT_EQ(frames[i].pts, i * kMicFrameLen);
    ASSERT_EQ(frames[i].samples.size(), kMicFrameLen);
  }
  auto samples = samples_of(frames);
  for (std::size_t k = 0; k < samples.size(); ++k)
    ASSERT_EQ(samples[k], float(k % 1000) / 1000.0f) << k;
  EXPECT_EQ(counts->frames, 3u);
  EXPECT_EQ(counts->dropped, 0u);
}

TEST_F(MicCaptureTest, FortyEightKilohertzBecomesSixteenKilohertzFramesOfTheSameTone) {
  ca_.set_device_format(mic_, 48000, 1, 0);
  ca_.set_device_input(mic_, sim::sine(440, 0.5f));
  ca_.set_frames_per_cycle(480);  // 10 ms: half a frame per cycle
  auto mic = start();
  ASSERT_TRUE(mic);
  // 50 cycles of 480 samples are 24000 at 48 kHz, which is 8000 at 16 kHz or 25 full frames.
  // Waiting for 20 leaves room for what the converter still holds.
  ca_.run_io_cycles(50);
  // 500 ms of sound, less what the converter holds back for its next call.
  ASSERT_TRUE(events_.wait_count<Frame>(20));
  ASSERT_TRUE(mic->stop());
  auto frames = events_.of<Frame>();
  ASSERT_GE(frames.size(), 21u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].seq, i);
    EXPECT_EQ(frames[i].pts, i * kMicFrameLen);
    EXPECT_EQ(frames[i].samples.size(), kMicFrameLen);
  }
  // The converter's delay is trimmed: output sample k is the tone at k / 16000 s.
  frames.pop_back();  // the zero-padded remainder
  auto samples = samples_of(frames);
  double worst = 0;
  // The first 64 output samples, 4 ms, are left out, so the onset of the tone is not judged.
  for (std::size_t k = 64; k < samples.size(); ++k) {
    double expected = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(k) / 16000);
    worst = std::max(worst, std::fabs(samples[k] - expected));
  }
  // Tight enough to catch a shift of one sample: at its steepest the tone changes by 0.5 * 2 * pi
  // * 440 / 16000, about 0.086, from one sample to the next.
  EXPECT_LT(worst, 0.01);
}

// One cycle of 480 samples is a full frame of 320 and a remainder of 160. In the second frame
// index 159 is therefore sample 479, with value 0.479, and zeros follow. The padded frame counts
// as delivered.
TEST_F(MicCaptureTest, StopDeliversTheRemainderAsOneZeroPaddedFrameAndLogsTheCounters) {
  ca_.set_frames_per_cycle(480);
  auto mic = start();
  ASSERT_TRUE(mic);
  run_cycles(1);
  auto counts = mic->stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 2u);
  auto frames = events_.of<Frame>();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].samples[159], 0.479f);
  EXPECT_EQ(frames[1].samples[160], 0.0f);
  EXPECT_EQ(frames[1].samples[319], 0.0f);
  EXPECT_TRUE(logs_.contains(
      kTarget, "mic capture stopped: frames=2 dropped=0 io_calls=1 io_calls_without_input=0"));
  // The counters can still be read after the capture has stopped.
  EXPECT_EQ(mic->counters().io_calls, 1u);
}

// The device keeps calling the block but hands it no buffers. Since io_calls still rises, the log
// line tells such a device from one that did not run at all, where both counters stay 0.
TEST_F(MicCaptureTest, CyclesWithoutInputBuffersAreCountedAndDeliverNothing) {
  ca_.set_device_format(mic_, 16000, 0, 0);
  auto mic = start();
  ASSERT_TRUE(mic);
  ca_.run_io_cycles(3);
  auto counts = mic->stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 0u);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(logs_.contains(
      kTarget, "mic capture stopped: frames=0 dropped=0 io_calls=3 io_calls_without_input=3"));
}

// No cycle has run, so there is no remainder, and stop must not send a frame made of padding
// alone.
TEST_F(MicCaptureTest, StoppingRightAfterStartReportsTheCountersSoFar) {
  auto mic = start();
  ASSERT_TRUE(mic);
  auto counts = mic->stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 0u);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(logs_.contains(
      kTarget, "mic capture stopped: frames=0 dropped=0 io_calls=0 io_calls_without_input=0"));
}

TEST_F(MicCaptureTest, StartLogsTheRatesAndHowLongPreparingAndOpeningTook) {
  ca_.set_device_format(mic_, 48000, 1, 0);
  // Every reading of the clock is 5 ms after the one before.
  auto readings = std::make_shared<int>(0);
  // The counter sits behind a shared pointer, so copies of the clock keep advancing the same
  // sequence.
  MonotonicClock clock = [readings] {
    return std::chrono::steady_clock::time_point{} + 5ms * (*readings)++;
  };
  auto mic = MicCapture::start(ca_, events_.sink(), clock);
  ASSERT_TRUE(mic);
  // With 5 ms per reading, prepare_ms=5 spans one step and open_ms=10 spans two; one more or one
  // fewer clock reading inside either span would change this text.
  EXPECT_TRUE(logs_.contains(kTarget,
                             "mic capture started: device_rate=48000 out_rate=16000 frame_len=320 "
                             "prepare_ms=5 open_ms=10"));
  EXPECT_EQ(mic->device(), mic_);
  EXPECT_EQ(mic_thread_name(), "pelu-audio-mic");
  // Polled, because the thread's name may appear only after start has returned.
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-mic") == 1; }));
}

TEST_F(MicCaptureTest, StartStopStartMakesAFreshCaptureEachTime) {
  auto first = start();
  ASSERT_TRUE(first);
  run_cycles(2);
  ASSERT_EQ(first->stop().value().frames, 2u);
  // The counts are handed out once. A second stop is an error and does not repeat them.
  EXPECT_EQ(first->stop().error(), CaptureError{CaptureErrorKind::CaptureFailed});
  EXPECT_TRUE(first->stopped());
  EXPECT_EQ(ca_.live_io_procs(), 0u);
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-mic") == 0; }));

  EventLog second_events;
  auto second = MicCapture::start(ca_, second_events.sink());
  ASSERT_TRUE(second);
  EXPECT_EQ(ca_.live_io_procs(), 1u);
  ca_.run_io_cycles(1);
  ASSERT_TRUE(second_events.wait_count<Frame>(1));
  EXPECT_EQ(second_events.of<Frame>()[0].seq, 0u);
  EXPECT_EQ(second_events.of<Frame>()[0].samples[0], 0.0f);  // its own device cycle count
  // release gives no result to check, so the log line below is what shows that the capture was
  // stopped properly.
  MicCapture::release(std::move(*second));
  EXPECT_EQ(ca_.live_io_procs(), 0u);
  EXPECT_EQ(events_.count<Frame>(), 2u);  // the first sink saw nothing of the second
  EXPECT_TRUE(logs_.contains(
      kTarget, "mic capture stopped: frames=1 dropped=0 io_calls=1 io_calls_without_input=0"));
}

// The sink must be gone by the time release returns, not some time later: the token is checked at
// once, without polling. Cycles run afterwards find no I/O proc and add no frame.
TEST_F(MicCaptureTest, ReleaseOfARunningCaptureStopsItAndNothingArrivesAfterwards) {
  auto token = std::make_shared<int>(0);
  auto mic = MicCapture::start(ca_, counted_sink(token, events_));
  ASSERT_TRUE(mic);
  run_cycles(1);
  MicCapture::release(std::move(*mic));
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(ca_.live_io_procs(), 0u);
  ca_.run_io_cycles(3);
  EXPECT_EQ(events_.count<Frame>(), 1u);
  EXPECT_TRUE(logs_.any_contains("mic capture stopped: frames=1"));
}

TEST_F(MicCaptureTest, MovingAssignmentReleasesTheCaptureHeldBefore) {
  auto first = start();
  ASSERT_TRUE(first);
  EventLog other;
  auto second = MicCapture::start(ca_, other.sink());
  ASSERT_TRUE(second);
  EXPECT_EQ(ca_.live_io_procs(), 2u);
  *first = std::move(*second);
  // Of two live I/O procs one is left: the assignment stopped the capture that first held and took
  // over the running one.
  EXPECT_EQ(ca_.live_io_procs(), 1u);
  // The moved-from object counts as stopped, so stop on it returns an error instead of reaching
  // the capture that it gave away.
  EXPECT_TRUE(second->stopped());
  EXPECT_FALSE(second->stop());
  EXPECT_FALSE(first->stopped());
}

// A failing start: the result, the warning (none: no line of the target) and the
// cleanup.
struct StartFailure {
  const char* what;
  // Applied to a fresh simulation before start, so one row's failure cannot affect the next.
  std::function<void(sim::SimCoreAudio&, AudioObjectID mic)> setup;
  CaptureError error;
  // Compared as a prefix, which leaves the converter's own wording after "resampler 0->16000: "
  // open.
  const char* warning;
};

// The rows follow the order of a start, from finding the device to starting it, so later rows have
// more to undo. A missing default device is an ordinary result and logs nothing; the others log
// exactly one warning.
TEST_F(MicCaptureTest, FailedStartsReleaseTheSinkAndEverythingMadeSoFar) {
  const StartFailure rows[] = {
      {"no default input device",
       [](sim::SimCoreAudio& ca, AudioObjectID) { ca.set_default_input_device(0); },
       {CaptureErrorKind::SourceNotFound},
       nullptr},
      {"default input device unreadable",
       [](sim::SimCoreAudio& ca, AudioObjectID) {
         // The third argument ties the failure to this one property.
         ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError,
                 kAudioHardwarePropertyDefaultInputDevice);
       },
       {CaptureErrorKind::CaptureFailed},
       "AudioObjectGetPropertyData failed: '!obj'"},
      {"rate unreadable",
       [](sim::SimCoreAudio& ca, AudioObjectID) {
         ca.fail(SimCall::AudioObjectGetPropertyData, -10, kAudioDevicePropertyNominalSampleRate);
       },
       {CaptureErrorKind::CaptureFailed},
       "AudioObjectGetPropertyData failed: -10"},
      {"rate the converter refuses",
       [](sim::SimCoreAudio& ca, AudioObjectID mic) { ca.set_device_format(mic, 0, 1, 0); },
       {CaptureErrorKind::UnsupportedSampleRate, 0},
       "resampler 0->16000: "},
      {"negative rate clamped to 0",
       [](sim::SimCoreAudio& ca, AudioObjectID mic) { ca.set_device_format(mic, -3.5, 1, 0); },
       {CaptureErrorKind::UnsupportedSampleRate, 0},
       "resampler 0->16000: "},
      {"I/O proc refused",
       [](sim::SimCoreAudio& ca, AudioObjectID) {
         // The warning carries the status in decimal: 1852797029 is 'nope'.
         ca.fail(SimCall::AudioDeviceCreateIOProcIDWithBlock, kAudioHardwareIllegalOperationError);
       },
       {CaptureErrorKind::CaptureFailed},
       "AudioDeviceCreateIOProcIDWithBlock (mic) failed: 1852797029"},
      {"device does not start",
       [](sim::SimCoreAudio& ca, AudioObjectID) {
         // The I/O proc already exists at this point, so the failed start has to destroy it again
         // or live_io_procs would stay at 1.
         ca.fail(SimCall::AudioDeviceStart, kAudio_ParamError);
       },
       {CaptureErrorKind::CaptureFailed},
       "AudioDeviceStart (mic) failed: -50"},
  };
  for (const StartFailure& row : rows) {
    SCOPED_TRACE(row.what);
    sim::SimCoreAudio ca;
    AudioObjectID mic = ca.add_device("SimInput", 48000, 1, ramp());
    ca.set_default_input_device(mic);
    row.setup(ca, mic);
    pelu::log::Capture logs;
    auto token = std::make_shared<int>(0);
    EventLog events;
    auto started = MicCapture::start(ca, counted_sink(token, events));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), row.error);
    // A count of 1 right after the return means that the sink was released before start reported
    // its error.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(ca.live_io_procs(), 0u);
    EXPECT_EQ(ca.running_io_procs(), 0u);
    std::vector<pelu::log::Record> lines;
    // Other parts may log during a start, so lines of other targets are left out of the count.
    for (const auto& r : logs.records())
      if (r.target == kTarget) lines.push_back(r);
    if (!row.warning) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, pelu::log::Level::Warn);
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      EXPECT_EQ(lines[0].message.rfind(row.warning, 0), 0u) << lines[0].message;
    }
  }
  EXPECT_EQ(test::threads_named("pelu-audio-mic"), 0);
}

// A device error during stop must not keep the worker alive or cost the caller the counts,
// whichever of the two device calls fails.
TEST_F(MicCaptureTest, StopEndsTheCaptureEvenWhenTheDeviceFailsToStop) {
  const std::vector<std::vector<SimCall>> rows = {
      {SimCall::AudioDeviceStop},
      {SimCall::AudioDeviceDestroyIOProcID},
      {SimCall::AudioDeviceStop, SimCall::AudioDeviceDestroyIOProcID},
  };
  for (const auto& failing : rows) {
    SCOPED_TRACE(failing.size());
    EventLog events;
    auto token = std::make_shared<int>(0);
    auto mic = MicCapture::start(ca_, counted_sink(token, events));
    ASSERT_TRUE(mic);
    ca_.run_io_cycles(2);
    ASSERT_TRUE(events.wait_count<Frame>(2));
    // Injected only now, because the capture first has to start and deliver normally.
    for (SimCall call : failing) ca_.fail(call, kAudioHardwareNotRunningError);
    auto counts = mic->stop();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->frames, 2u);
    EXPECT_EQ(token.use_count(), 1);  // the worker ended and released the sink
    // A device that keeps running reaches nobody.
    ca_.run_io_cycles(3);
    EXPECT_EQ(events.count<Frame>(), 2u);
    MicCapture::release(std::move(*mic));
    // All rows share ca_, so a failure left in place would reach into the next row.
    ca_.clear_failures();
  }
}

TEST_F(MicCaptureTest, AFullChannelCountsDroppedChunksAndReportsOneOverrun) {
  GatedSink gated;
  auto mic = MicCapture::start(ca_, gated.sink());
  ASSERT_TRUE(mic);
  ca_.run_io_cycles(1);
  // Needed for exact numbers: the worker has taken the first chunk out, so the channel is empty.
  // Without the wait that chunk could still fill a slot, and 6 chunks would be dropped instead of
  // 5.
  ASSERT_TRUE(gated.wait_entered());  // the worker holds the first chunk's frame
  ca_.run_io_cycles(kChunkChannelCapacity + 5);
  // The drops are counted in the I/O block, so they are visible while the worker is still held.
  EXPECT_EQ(mic->counters().dropped, 5u);
  gated.open();
  auto counts = mic->stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->dropped, 5u);
  // The chunk in the worker's hands plus the 64 queued ones, one frame apiece.
  EXPECT_EQ(counts->frames, 1 + kChunkChannelCapacity);
  auto overruns = gated.log().of<Overrun>();
  // Five drops in a row are reported as a single event that carries their sum.
  ASSERT_EQ(overruns.size(), 1u);
  EXPECT_EQ(overruns[0].dropped, 5u);
  // The drops happened while the worker delivered the first chunk's frame.
  auto events = gated.log().events();
  EXPECT_TRUE(std::holds_alternative<Frame>(events[0]));
  EXPECT_TRUE(std::holds_alternative<Overrun>(events[1]));
  EXPECT_TRUE(logs_.contains(
      kTarget, "mic capture stopped: frames=65 dropped=5 io_calls=70 io_calls_without_input=0"));
}

// The chunks still queued when stop wakes the worker are the end of the dictation:
// they are delivered before the final frame.
TEST_F(MicCaptureTest, StopDeliversEverythingCapturedBeforeIt) {
  GatedSink gated;
  auto mic = MicCapture::start(ca_, gated.sink());
  ASSERT_TRUE(mic);
  ca_.set_frames_per_cycle(200);
  ca_.run_io_cycles(2);  // 400 samples: one frame, 80 pending
  ASSERT_TRUE(gated.wait_entered());
  ca_.run_io_cycles(10);  // queued behind the blocked worker
  // Atomic because the stopper thread writes it while this thread polls it.
  std::atomic<long> stopper_tid{0};
  std::expected<StopCounts, CaptureError> counts;
  std::thread stopper([&] {
    stopper_tid = test::current_tid();
    counts = mic->stop();
  });
  // Once the device is gone and the stopping thread sleeps (in the join), the stop
  // flag is set and the wake-up queued: only then may the worker go on.
  ASSERT_TRUE(test::eventually([&] {
    // Each condition rules out opening too early: the thread has started, the I/O proc has been
    // destroyed, and the thread is asleep. With the gate opened sooner, the worker could drain the
    // queue before stop was under way, and the test would pass without covering the case.
    return stopper_tid != 0 && ca_.calls(SimCall::AudioDeviceDestroyIOProcID) == 1 &&
           test::thread_sleeps(stopper_tid);
  }));
  gated.open();
  // counts is written by the stopper thread, so it may be read only after the join.
  stopper.join();
  ASSERT_TRUE(counts);
  auto samples = samples_of(gated.log().of<Frame>());
  // 12 cycles of 200 samples are 2400, or 7.5 frames; the eighth frame is filled up with 160
  // zeros.
  ASSERT_EQ(samples.size(), 8u * kMicFrameLen);  // 2400 samples, the last frame padded
  for (std::size_t k = 0; k < 2400; ++k) ASSERT_EQ(samples[k], float(k % 1000) / 1000.0f) << k;
  for (std::size_t k = 2400; k < samples.size(); ++k) ASSERT_EQ(samples[k], 0.0f) << k;
  EXPECT_EQ(counts->frames, 8u);
}

// --- the worker on its own ---

struct WorkerRig {
  // The rig keeps the sender, so the worker does not see the channel close unless the test drops
  // it.
  ChunkChannel channel = chunk_channel();
  std::shared_ptr<MicCells> cells = std::make_shared<MicCells>();
  EventLog events;

  // Runs the worker on the calling thread and returns when it ends, so results need no waiting; a
  // worker that failed to end would hang the test. The receiver is moved away, so a rig can run
  // once.
  void run() {
    MicWorkerArgs args;
    args.receiver = std::move(channel.receiver);
    args.framer.emplace(kMicFrameLen);
    args.cells = cells;
    args.sink = events.sink();
    mic_worker(std::move(args));
  }
};

TEST(MicWorker, AStopFlagSetBeforeTheWorkerRunsStillDeliversTheQueuedChunks) {
  WorkerRig rig;
  std::vector<float> chunk(kMicFrameLen, 0.25f);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.channel.sender.send(chunk), SendResult::Sent);
  // The flag goes first and the empty chunk second, so a worker woken by that chunk finds the flag
  // already set. The three chunks ahead of it still have to be delivered.
  rig.cells->stop = true;
  ASSERT_EQ(rig.channel.sender.send({}), SendResult::Sent);
  rig.run();
  EXPECT_EQ(rig.events.count<Frame>(), 3u);
  EXPECT_EQ(rig.cells->frames.load(), 3u);
}

TEST(MicWorker, AWakeUpLostToAFullChannelEndsTheWorkerOnceTheChannelIsEmpty) {
  WorkerRig rig;
  std::vector<float> chunk(160, 0.5f);
  for (std::size_t i = 0; i < kChunkChannelCapacity; ++i)
    ASSERT_EQ(rig.channel.sender.send(chunk), SendResult::Sent);
  rig.cells->stop = true;
  // The queue has no room for the wake-up, so the worker must notice the flag by itself once it
  // has emptied the channel.
  ASSERT_EQ(rig.channel.sender.send({}), SendResult::Full);
  rig.run();  // returns although a sender is left and no wake-up came
  // Chunks of 160 samples are half a frame, so 64 of them make 32 frames with nothing left over.
  EXPECT_EQ(rig.events.count<Frame>(), kChunkChannelCapacity / 2);
}

TEST(MicWorker, TheLastSenderLeavingEndsTheWorkerWithTheFlushedRemainder) {
  WorkerRig rig;
  std::vector<float> chunk(100, 0.5f);
  ASSERT_EQ(rig.channel.sender.send(chunk), SendResult::Sent);
  // Replacing the sender destroys the last one. The stop flag stays unset here, so the closed
  // channel alone must end the worker and flush the 100 samples with 220 zeros behind them.
  rig.channel.sender = ChunkSender();
  rig.run();
  auto frames = rig.events.of<Frame>();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].samples[99], 0.5f);
  EXPECT_EQ(frames[0].samples[100], 0.0f);
}

TEST(MicWorker, ASinkThatThrowsEndsTheWorkerWithAWarning) {
  ChunkChannel channel = chunk_channel();
  auto cells = std::make_shared<MicCells>();
  std::vector<float> chunk(kMicFrameLen, 0.5f);
  ASSERT_EQ(channel.sender.send(chunk), SendResult::Sent);
  pelu::log::Capture logs;
  MicWorkerArgs args;
  args.receiver = std::move(channel.receiver);
  args.framer.emplace(kMicFrameLen);
  args.cells = cells;
  args.sink = [](const CaptureEvent&) -> bool { throw std::runtime_error("full"); };
  // The exception has to be caught inside: leaving the function of a real thread, it would
  // terminate the process.
  mic_worker(std::move(args));
  EXPECT_TRUE(logs.contains(kTarget, "mic worker failed: full"));
}

// --- the I/O block ---

struct IoRig {
  ChunkChannel channel = chunk_channel();
  std::shared_ptr<MicCells> cells = std::make_shared<MicCells>();
  // Declared last because it is built from the channel's sender and the cells, and members are
  // initialised in order of declaration.
  MicIoContext context{channel.sender, cells};

  // Takes out what is queued without waiting, since the deadline is the present moment. This also
  // frees the slots for later sends.
  std::vector<std::vector<float>> chunks() {
    std::vector<std::vector<float>> out;
    std::vector<float> chunk;
    while (recv_chunk_until(channel.receiver, chunk, std::chrono::steady_clock::now()) ==
           RecvResult::Chunk)
      out.push_back(chunk);
    return out;
  }
};

AudioBuffer buffer(std::uint32_t channels, std::vector<float>& data) {
  // The size is in bytes, 4 per float, and covers all channels: 4 floats with 2 channels are 2
  // frames. The buffer only points into data, which must stay alive and keep its size.
  return AudioBuffer{channels, std::uint32_t(data.size() * 4), data.data()};
}

TEST(MicIoproc, MixesEveryChannelOfEveryUsableBufferToTheirMean) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::vector<float>>> buffers;  // channel count, data
    std::vector<float> expected;
  };
  // Interleaved stereo pairs neighbours: (0.2 + 0.6) / 2 = 0.4 and (-1.0 + 0.0) / 2 = -0.5. With
  // buffers of 3 and 1 frames only the first frame has every channel, so one sample comes out:
  // (0.2 + 0.4) / 2 = 0.3.
  const Row rows[] = {
      {"mono", {{1, {0.1f, 0.2f, 0.3f}}}, {0.1f, 0.2f, 0.3f}},
      {"interleaved stereo", {{2, {0.2f, 0.6f, -1.0f, 0.0f}}}, {0.4f, -0.5f}},
      {"two mono buffers", {{1, {0.2f, 0.4f}}, {1, {0.6f, 0.0f}}}, {0.4f, 0.2f}},
      {"a buffer without channels is ignored",
       {{1, {0.3f, 0.3f}}, {0, {9.0f, 9.0f}}},
       {0.3f, 0.3f}},
      {"mono and stereo: the mean over three channels", {{1, {0.3f}}, {2, {0.6f, 0.0f}}}, {0.3f}},
      {"the shortest buffer sets the length", {{1, {0.2f, 0.2f, 0.2f}}, {1, {0.4f}}}, {0.3f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IoRig rig;
    std::vector<std::vector<float>> data;
    data.reserve(row.buffers.size());
    // The rows are const while an AudioBuffer points to writable samples, so the data is copied
    // first.
    for (const auto& b : row.buffers) data.push_back(b.second);
    std::vector<AudioBuffer> buffers;
    buffers.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
      buffers.push_back(buffer(row.buffers[i].first, data[i]));
    AudioBufferList input{std::uint32_t(buffers.size()), buffers.data()};
    mic_ioproc(rig.context, &input, nullptr);
    auto chunks = rig.chunks();
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), row.expected.size());
    for (std::size_t i = 0; i < row.expected.size(); ++i)
      EXPECT_FLOAT_EQ(chunks[0][i], row.expected[i]);
    EXPECT_EQ(rig.cells->io_calls.load(), 1u);
    EXPECT_EQ(rig.cells->io_calls_without_input.load(), 0u);
  }
}

// Five ways to have no input: a null list, a list of no buffers, a null data pointer, zero
// channels, and 3 bytes, less than one 4-byte sample. Each counts as a call without input, and no
// empty chunk is sent, which matters because an empty chunk is the worker's wake-up.
TEST(MicIoproc, CyclesWithoutUsableInputCountAndSendNothing) {
  std::vector<float> data{0.5f, 0.5f};
  std::vector<AudioBuffer> no_data{AudioBuffer{1, 8, nullptr}};
  std::vector<AudioBuffer> no_channels{buffer(0, data)};
  std::vector<float> three_bytes(1);
  std::vector<AudioBuffer> too_short{AudioBuffer{1, 3, three_bytes.data()}};
  AudioBufferList lists[] = {
      {0, nullptr}, {1, no_data.data()}, {1, no_channels.data()}, {1, too_short.data()}};
  IoRig rig;
  mic_ioproc(rig.context, nullptr, nullptr);
  for (AudioBufferList& list : lists) mic_ioproc(rig.context, &list, nullptr);
  EXPECT_TRUE(rig.chunks().empty());
  EXPECT_EQ(rig.cells->io_calls.load(), 5u);
  EXPECT_EQ(rig.cells->io_calls_without_input.load(), 5u);
}

TEST(MicIoproc, ZeroesTheOutputBuffers) {
  IoRig rig;
  std::vector<float> out1(8, 1.0f), out2(4, 2.0f);
  // The null buffer in the middle must be skipped without ending the loop, so that the one after
  // it is zeroed too.
  std::vector<AudioBuffer> outputs{buffer(2, out1), AudioBuffer{1, 16, nullptr}, buffer(1, out2)};
  AudioBufferList output{3, outputs.data()};
  // With a null input as well: clearing the output does not depend on there being anything to
  // record.
  mic_ioproc(rig.context, nullptr, &output);
  EXPECT_EQ(out1, std::vector<float>(8, 0.0f));
  EXPECT_EQ(out2, std::vector<float>(4, 0.0f));
}

TEST(MicIoproc, ALongCycleGoesOutInPiecesAndAFullChannelCountsOneDrop) {
  IoRig rig;
  std::vector<float> data(kMaxChunkSamples + 10, 0.25f);
  std::vector<AudioBuffer> buffers{buffer(1, data)};
  AudioBufferList input{1, buffers.data()};
  mic_ioproc(rig.context, &input, nullptr);
  // Besides giving the pieces to check, this empties the channel, on which the drop count below
  // relies.
  auto chunks = rig.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), kMaxChunkSamples);
  EXPECT_EQ(chunks[1].size(), 10u);

  std::vector<float> small(4, 0.25f);
  buffers[0] = buffer(1, small);
  // 66 cycles meet 64 free slots, so the last two are dropped, one count per cycle. The total of
  // calls is 1 + 66 = 67: the long cycle counts once although it went out in two pieces.
  for (std::size_t i = 0; i < kChunkChannelCapacity + 2; ++i)
    mic_ioproc(rig.context, &input, nullptr);
  EXPECT_EQ(rig.cells->dropped.load(), 2u);
  EXPECT_EQ(rig.cells->io_calls.load(), kChunkChannelCapacity + 3);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
