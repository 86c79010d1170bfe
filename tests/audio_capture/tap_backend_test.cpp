/*
 * Runs the tap backend against a simulated audio system, OS version and clock. A test starts a
 * capture, pushes I/O cycles through the simulated device, and waits for the worker thread to turn
 * them into frames and other events in the sink. The clock moves only when a test advances it,
 * which is what triggers the worker's check of the tapped app's processes. Since the worker runs
 * on its own, tests wait for an event, a count or a log line before they go on. Stopping flushes
 * the last partial frame and tears the tap down.
 */
#include "pelu/audio_capture/macos/tap_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pelu/audio_capture/capture_supervisor.h"
#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "test_support.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
using namespace std::chrono_literals;
using sim::SimCall;
using test::EventLog;

constexpr const char* kTarget = "pelu_audio_capture::macos";

using test::ramp;

class TapBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value in the caller's environment must not reach the tests.
    unsetenv(kTapWithOutputEnv);
    ca_.set_default_output_device(ca_.add_device("speakers", 48000));
    // 10 ms at 48 kHz, the same length as the default frame, so one cycle gives one frame.
    ca_.set_frames_per_cycle(480);
  }

  // Every call adds another process with the same bundle id and a new pid, so a second one joins
  // the group that app:us.zoom. selects.
  AudioObjectID add_zoom(bool playing = true, sim::Signal signal = ramp()) {
    return ca_.add_process({7000 + next_pid_++, "us.zoom.xos", playing, false, std::move(signal)});
  }

  std::expected<StartedCapture, CaptureError> start(std::string_view id,
                                                    std::uint64_t frame_len = 480,
                                                    std::uint32_t rate = 48000) {
    return backend_.start(id, frame_len, rate, events_.sink());
  }

  // Makes the worker run its next process check, and waits until it has begun.
  void run_process_check() {
    // Read before the clock moves, or the check could slip in first and never be noticed. The wait
    // ends when the check has begun, not when it is done, so callers wait for its effect
    // themselves.
    auto before = ca_.calls(SimCall::AudioObjectGetPropertyDataSize);
    clock_.advance(1s);
    ASSERT_TRUE(test::eventually(
        [&] { return ca_.calls(SimCall::AudioObjectGetPropertyDataSize) > before; }));
  }

  std::vector<Frame> frames() const { return events_.of<Frame>(); }

  // Runs I/O cycles in batches that the channel holds, each one taken by the worker
  // before the next: one frame per cycle when frame length = cycle length.
  void run_cycles_one_frame_each(std::size_t n) {
    // Counts from what has already arrived, so calls can follow each other.
    std::size_t target = events_.count<Frame>();
    while (n > 0) {
      // Half of the 64 places in the channel. 999 cycles go out as 31 batches of 32 and one of 7.
      std::size_t batch = std::min<std::size_t>(n, 32);
      ca_.run_io_cycles(batch);
      n -= batch;
      target += batch;
      // A failure here returns from this helper only, not from the test.
      ASSERT_TRUE(events_.wait_count<Frame>(target));
    }
  }

  sim::SimCoreAudio ca_;
  sim::SimOsVersion os_{{15, 4, 0}};
  test::ManualClock clock_;
  EventLog events_;
  pelu::log::Capture logs_;
  // Declared after the system, clock, sink log and log capture it works with, so it is destroyed
  // while they still exist.
  TapBackend backend_{ca_, os_, clock_.function()};
  int next_pid_ = 0;
};

// setup changes the simulated system just before the start; the other fields are the start
// arguments and the expected result.
struct StartRow {
  const char* what;
  std::function<void(sim::SimCoreAudio&, sim::SimOsVersion&)> setup;
  const char* source;
  std::uint64_t frame_len;
  std::uint32_t rate;
  std::optional<CaptureError> error;  // none: starts
};

TEST_F(TapBackendTest, StartChecksInOrder) {
  using K = CaptureErrorKind;
  auto old_os = [](sim::SimCoreAudio&, sim::SimOsVersion& os) { os.set({14, 1, 0}); };
  auto nothing = [](sim::SimCoreAudio&, sim::SimOsVersion&) {};
  auto no_list = [](sim::SimCoreAudio& ca, sim::SimOsVersion&) {
    ca.fail(SimCall::AudioObjectGetPropertyDataSize, -50);
  };
  auto no_tap = [](sim::SimCoreAudio& ca, sim::SimOsVersion&) {
    ca.fail(SimCall::AudioHardwareCreateProcessTap, -50);
  };
  // Rows with two faults fix the order: an old system wins over a bad rate, and a bad rate over an
  // unknown source. The limits 8000 and 192000 are themselves accepted. A frame length of 0 is
  // reported as UnsupportedSampleRate with the requested rate, although 16000 alone would be
  // accepted.
  const StartRow rows[] = {
      {"before 14.2", old_os, "endpoint", 480, 48000, CaptureError{K::Unsupported}},
      {"unsupported OS is checked before the rate", old_os, "endpoint", 0, 1,
       CaptureError{K::Unsupported}},
      {"14.2 starts", [](auto&, auto& os) { os.set({14, 2, 0}); }, "endpoint", 480, 48000,
       std::nullopt},
      {"frame length 0", nothing, "endpoint", 0, 16000,
       CaptureError{K::UnsupportedSampleRate, 16000}},
      {"7999", nothing, "endpoint", 480, 7999, CaptureError{K::UnsupportedSampleRate, 7999}},
      {"192001", nothing, "endpoint", 480, 192001, CaptureError{K::UnsupportedSampleRate, 192001}},
      {"the rate is checked before the source", nothing, "nope", 480, 7999,
       CaptureError{K::UnsupportedSampleRate, 7999}},
      {"8000", nothing, "endpoint", 480, 8000, std::nullopt},
      {"192000", nothing, "endpoint", 480, 192000, std::nullopt},
      {"Endpoint", nothing, "Endpoint", 480, 48000, CaptureError{K::SourceNotFound}},
      {"app: alone", nothing, "app:", 480, 48000, CaptureError{K::SourceNotFound}},
      {"unknown group", nothing, "app:com.example.none", 480, 48000,
       CaptureError{K::SourceNotFound}},
      {"other id", nothing, "zoom", 480, 48000, CaptureError{K::SourceNotFound}},
      {"an app", nothing, "app:us.zoom.", 480, 48000, std::nullopt},
      {"enumeration fails", no_list, "app:us.zoom.", 480, 48000, CaptureError{K::CaptureFailed}},
      {"tap fails", no_tap, "app:us.zoom.", 480, 48000, CaptureError{K::CaptureFailed}},
  };
  add_zoom();
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a working system, whatever the last one changed.
    os_.set({15, 4, 0});
    ca_.clear_failures();
    row.setup(ca_, os_);
    auto started = start(row.source, row.frame_len, row.rate);
    if (row.error) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), *row.error);
      EXPECT_EQ(ca_.live_taps(), 0u);
      // A refused start leaves no session behind, so there is nothing to stop.
      EXPECT_FALSE(backend_.stop());
    } else {
      ASSERT_TRUE(started) << started.error().message();
      EXPECT_EQ(started->frame_len, row.frame_len);
      EXPECT_EQ(started->rate_hz, row.rate);
      // Needed before the next row, whose start would otherwise get AlreadyRunning.
      ASSERT_TRUE(backend_.stop());
      EXPECT_EQ(ca_.live_taps(), 0u);
    }
  }
  // A start reports a failed enumeration through its error alone; this log text belongs to
  // list_sources.
  EXPECT_FALSE(logs_.any_contains("process enumeration failed"));
}

TEST_F(TapBackendTest, SecondStartIsRefusedEvenOnAnOldSystem) {
  add_zoom();
  ASSERT_TRUE(start("endpoint"));
  // Too old to capture, yet the second start reports the running session, which is checked first.
  os_.set({13, 0, 0});
  auto second = start("app:us.zoom.");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (CaptureError{CaptureErrorKind::AlreadyRunning}));
  // The refused start has not touched the first tap.
  EXPECT_EQ(ca_.live_taps(), 1u);
  EXPECT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, DeviceRateThatCannotBeConverted) {
  add_zoom();
  // The simulated device reports 0 Hz, which the resampler refuses. The error carries this device
  // rate, not the 16000 asked for, and no tap, device or IO proc may stay behind.
  ca_.set_aggregate_rate(0);
  auto started = start("app:us.zoom.", 160, 16000);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (CaptureError{CaptureErrorKind::UnsupportedSampleRate, 0}));
  EXPECT_TRUE(logs_.any_contains("resampler 0->16000: "));
  EXPECT_EQ(ca_.live_taps(), 0u);
  EXPECT_EQ(ca_.live_aggregate_devices(), 0u);
  EXPECT_EQ(ca_.live_io_procs(), 0u);
}

TEST_F(TapBackendTest, Capabilities) {
  add_zoom();
  auto before = backend_.capabilities();
  EXPECT_EQ(before.os_version, "macOS 15.4.0");
  EXPECT_TRUE(before.per_process);
  EXPECT_TRUE(before.endpoint);
  // No capture has run yet. A successful start turns this into Granted, and it stays so after the
  // stop.
  EXPECT_EQ(before.permission, PermissionState::Unknown);
  ASSERT_TRUE(start("endpoint"));
  ASSERT_TRUE(backend_.stop());
  EXPECT_EQ(backend_.capabilities().permission, PermissionState::Granted);
  // Just below 14.2: both kinds of capture are off, but the version is still reported.
  os_.set({14, 1, 2});
  auto old = backend_.capabilities();
  EXPECT_EQ(old.os_version, "macOS 14.1.2");
  EXPECT_FALSE(old.per_process);
  EXPECT_FALSE(old.endpoint);
}

struct PreselectRow {
  const char* what;
  std::vector<std::pair<const char*, bool>> apps;  // bundle id, playing
  std::vector<std::string> preselected;
  // Expected state of the endpoint entry: true when at least one app plays.
  bool endpoint_rendering;
};

// A Teams group that plays brings in every Teams group, even a silent one, and shuts out the rest.
// Otherwise a single playing app is chosen; with two, as with none, nothing is.
TEST_F(TapBackendTest, Preselection) {
  const PreselectRow rows[] = {
      {"two others play, teams silent",
       {{"com.microsoft.teams2", false}, {"us.zoom.xos", true}, {"com.google.Chrome", true}},
       {},
       true},
      {"teams plays too: only teams",
       {{"com.microsoft.teams2", true}, {"us.zoom.xos", true}, {"com.google.Chrome", true}},
       {"app:com.microsoft.teams2"},
       true},
      {"every teams group while one plays",
       {{"com.microsoft.teams2", true}, {"com.microsoft.teams", false}, {"us.zoom.xos", true}},
       {"app:com.microsoft.teams", "app:com.microsoft.teams2"},
       true},
      {"only zoom plays",
       {{"com.microsoft.teams2", false}, {"us.zoom.xos", true}},
       {"app:us.zoom."},
       true},
      {"nothing plays", {{"us.zoom.xos", false}, {"com.google.Chrome", false}}, {}, false},
      {"no apps", {}, {}, false},
  };
  for (const PreselectRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new system per row, so no app carries over.
    sim::SimCoreAudio ca;
    TapBackend backend(ca, os_);
    int pid = 100;
    for (auto [bundle, playing] : row.apps) ca.add_process({pid++, bundle, playing, false, {}});
    auto sources = backend.list_sources();
    ASSERT_TRUE(sources);
    // One entry per app, as no two in a row share a group, plus the endpoint.
    ASSERT_EQ(sources->size(), row.apps.size() + 1);
    std::vector<std::string> preselected;
    for (const auto& s : *sources)
      if (s.preselect) preselected.push_back(s.id);
    // Compared in list order: teams comes before teams2 although it was added later.
    EXPECT_EQ(preselected, row.preselected);
    const SourceInfo& endpoint = sources->back();
    EXPECT_EQ(endpoint.id, "endpoint");
    EXPECT_FALSE(endpoint.app);
    EXPECT_FALSE(endpoint.preselect);
    EXPECT_EQ(endpoint.is_rendering, row.endpoint_rendering);
  }
}

// The Chrome helper is folded into the Chrome group, so three processes give two apps and the
// endpoint. The group counts as playing because its helper does, even though the main process is
// silent.
TEST_F(TapBackendTest, SourceListEntries) {
  ca_.add_process({301, "com.google.Chrome.helper", true, false, {}});
  ca_.add_process({300, "com.google.Chrome", false, false, {}});
  ca_.add_process({302, "com.example.player", false, false, {}});
  auto sources = backend_.list_sources().value();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].id, "app:com.example.player");
  // This app has no display name of its own, so the last part of its bundle id is used.
  EXPECT_EQ(sources[0].app->name, "player");
  EXPECT_EQ(sources[0].app->kind, AppKind::Unknown);
  EXPECT_EQ(sources[1].id, "app:com.google.Chrome");
  EXPECT_EQ(sources[1].app->name, "Google Chrome");
  // In the order in which the processes were added, not sorted.
  EXPECT_EQ(sources[1].app->pids, (std::vector<std::int32_t>{301, 300}));
  EXPECT_EQ(sources[1].app->kind, AppKind::Chrome);
  EXPECT_TRUE(sources[1].is_rendering);
  EXPECT_TRUE(sources[1].preselect);
}

TEST_F(TapBackendTest, SourceListFailures) {
  ca_.fail(SimCall::AudioObjectGetPropertyDataSize, kAudioHardwareBadObjectError);
  auto failed = backend_.list_sources();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (CaptureError{CaptureErrorKind::CaptureFailed}));
  // kAudioHardwareBadObjectError is logged as its four-character code.
  EXPECT_TRUE(logs_.contains(
      kTarget, "process enumeration failed: AudioObjectGetPropertyDataSize failed: '!obj'"));
  os_.set({14, 0, 0});
  EXPECT_EQ(backend_.list_sources().error(), (CaptureError{CaptureErrorKind::Unsupported}));
}

TEST_F(TapBackendTest, FramesFromTheFirstCapturedSampleThenAPaddedLastFrame) {
  add_zoom();
  // 400 does not divide the 480-sample cycle, so frames span cycle borders.
  ASSERT_TRUE(start("app:us.zoom.", 400));
  EXPECT_TRUE(logs_.contains(
      kTarget, "tap capture started: scope=app device_rate=48000 out_rate=48000 frame_len=400"));
  ca_.run_io_cycles(3);  // 1440 samples: 3 frames and 240 pending
  ASSERT_TRUE(events_.wait_count<Frame>(3));
  auto counts = backend_.stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 4u);
  EXPECT_EQ(counts->dropped, 0u);
  EXPECT_TRUE(logs_.contains(kTarget, "tap capture stopped: frames=4 dropped=0"));
  auto all = frames();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].seq, i);
    // pts counts samples, so the padded frame starts at 1200.
    EXPECT_EQ(all[i].pts, i * 400);
    ASSERT_EQ(all[i].samples.size(), 400u);
  }
  EXPECT_FLOAT_EQ(all[0].samples[0], 0.0f);
  EXPECT_FLOAT_EQ(all[0].samples[399], 0.399f);
  EXPECT_FLOAT_EQ(all[3].samples[0], 0.2f);  // frame 1200
  // Sample 1439, the last one captured: 1200 + 239. Zeros follow it.
  EXPECT_FLOAT_EQ(all[3].samples[239], 0.439f);
  EXPECT_EQ(all[3].samples[240], 0.0f);
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
}

TEST_F(TapBackendTest, ResampledCaptureDeliversOutputRateFrames) {
  add_zoom(true, sim::sine(440, 0.5f));
  ASSERT_TRUE(start("app:us.zoom.", 1600, 16000));
  for (std::size_t batch = 1; batch <= 5;
       ++batch) {  // one second at 48 kHz, 3200 output samples a batch
    ca_.run_io_cycles(20);
    // 20 cycles are 9600 samples in and 3200 out, which is two frames. The converter can hold some
    // back, so the wait allows for one frame fewer.
    ASSERT_TRUE(events_.wait_count<Frame>(2 * batch - 1));
  }
  ASSERT_TRUE(backend_.stop());
  auto all = frames();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].seq, i);
    EXPECT_EQ(all[i].samples.size(), 1600u);
  }
}

TEST_F(TapBackendTest, EventsArriveOnTheNamedWorkerThread) {
  // A worker joined by an earlier test can stay listed for a moment after it ended.
  ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
  add_zoom();
  // Guards name, which the worker writes and the test reads. The sink refers to these locals, so
  // the capture has to stop before they go out of scope.
  std::mutex mutex;
  std::string name;
  ASSERT_TRUE(backend_.start("endpoint", 480, 48000, [&](const CaptureEvent&) {
    std::lock_guard lock(mutex);
    name = current_thread_name();
    return true;
  }));
  ca_.run_io_cycles(1);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return !name.empty();
  }));
  EXPECT_EQ(test::threads_named("pelu-audio-tap"), 1);
  ASSERT_TRUE(backend_.stop());
  // Read without the lock, which relies on the sink not being called once stop has returned.
  EXPECT_EQ(name, "pelu-audio-tap");
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
}

TEST_F(TapBackendTest, StopRightAfterStartAndStopWhileIdle) {
  // With no session, stop is an error, not an empty result.
  EXPECT_EQ(backend_.stop().error(), (CaptureError{CaptureErrorKind::CaptureFailed}));
  add_zoom();
  ASSERT_TRUE(start("endpoint"));
  auto counts = backend_.stop();
  ASSERT_TRUE(counts);
  // Nothing was captured, so no padded frame is made up.
  EXPECT_EQ(counts->frames, 0u);
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
  EXPECT_TRUE(logs_.contains(
      kTarget,
      "tap capture started: scope=endpoint device_rate=48000 out_rate=48000 frame_len=480"));
}

TEST_F(TapBackendTest, SilenceIsSuspectedOncePerStretch) {
  AudioObjectID zoom = add_zoom(true, sim::silence());
  ASSERT_TRUE(start("app:us.zoom.", 480, 48000));
  auto run = [&](std::size_t n) { run_cycles_one_frame_each(n); };
  run(999);  // just under 10 s
  EXPECT_EQ(events_.count<SilenceSuspected>(), 0u);
  // Frame 1000 completes 1000 * 480 / 48000 = 10 s.
  run(1);
  ASSERT_EQ(events_.count<SilenceSuspected>(), 1u);
  EXPECT_EQ(events_.of<SilenceSuspected>()[0].seconds, 10u);
  EXPECT_TRUE(logs_.contains(kTarget, "silence suspected: scope=app seconds=10"));
  run(3000);  // 30 s more: no second event
  EXPECT_EQ(events_.count<SilenceSuspected>(), 1u);
  // One loud frame ends the stretch, so the next 10 s of silence are reported again.
  ca_.set_signal(zoom, sim::constant(0.5f));
  run(1);
  ca_.set_signal(zoom, sim::constant(0.00009f));  // below the threshold counts as silence
  run(1000);
  EXPECT_EQ(events_.count<SilenceSuspected>(), 2u);
  ASSERT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, SilenceWhileTheAppDoesNotPlayIsNotReported) {
  AudioObjectID zoom = add_zoom(true, sim::silence());
  ASSERT_TRUE(start("app:us.zoom.", 480, 48000));
  ca_.set_running_output(zoom, false);
  // Lets the worker notice that the app no longer plays before the silence builds up.
  run_process_check();
  // 20 s, twice the time after which silence is reported while the app plays.
  run_cycles_one_frame_each(2000);
  EXPECT_EQ(events_.count<SilenceSuspected>(), 0u);
  ASSERT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, AppExitEndsDelivery) {
  AudioObjectID zoom = add_zoom();
  ASSERT_TRUE(start("app:us.zoom.", 300));
  ca_.run_io_cycles(1);  // one frame, 180 pending
  ASSERT_TRUE(events_.wait_count<Frame>(1));
  ca_.remove_process(zoom);
  run_process_check();
  ASSERT_TRUE(events_.wait_count<ProcessExited>(1));
  EXPECT_TRUE(logs_.contains(kTarget, "tapped app exited"));
  // These 4800 samples would have made 16 more frames.
  ca_.run_io_cycles(10);  // discarded from now on
  auto counts = backend_.stop();
  ASSERT_TRUE(counts);
  auto all = events_.events();
  // The flushed frame comes last because stop, not the exit, releases the 180 pending samples.
  ASSERT_EQ(all.size(), 3u);  // frame 0, ProcessExited, the flushed frame
  EXPECT_TRUE(std::holds_alternative<ProcessExited>(all[1]));
  EXPECT_EQ(std::get<Frame>(all[2]).seq, 1u);
  EXPECT_EQ(counts->frames, 2u);
}

TEST_F(TapBackendTest, HelperProcessRebuildsTheTapAndFramesContinue) {
  add_zoom();
  ASSERT_TRUE(start("app:us.zoom.", 480));
  ca_.run_io_cycles(5);
  ASSERT_TRUE(events_.wait_count<Frame>(5));

  // Same bundle id, so it joins the tapped group; being silent, it adds nothing to the mix.
  AudioObjectID helper = add_zoom(true, sim::constant(0));
  run_process_check();
  // The rebuild is complete once the new tap's device runs.
  ASSERT_TRUE(
      test::eventually([&] { return ca_.taps_created() == 2 && ca_.running_io_procs() == 1; }));
  ASSERT_TRUE(test::eventually([&] {
    return logs_.contains(kTarget,
                          "tapped app's process group changed: 1 -> 2 objects, rebuilding the tap");
  }));
  EXPECT_EQ(ca_.last_tap_description()->processes.size(), 2u);
  // Only now, since a cycle run in the middle of the rebuild could find no running device and be
  // lost.
  ca_.run_io_cycles(5);
  ASSERT_TRUE(events_.wait_count<Frame>(10));

  ca_.remove_process(helper);
  run_process_check();
  ASSERT_TRUE(
      test::eventually([&] { return ca_.taps_created() == 3 && ca_.running_io_procs() == 1; }));
  ca_.run_io_cycles(5);
  ASSERT_TRUE(events_.wait_count<Frame>(15));
  ASSERT_TRUE(backend_.stop());

  // Numbering runs on across both rebuilds: frame 14 has pts 6720, as if the tap had never
  // changed.
  auto all = frames();
  ASSERT_EQ(all.size(), 15u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].seq, i);
    EXPECT_EQ(all[i].pts, i * 480);
  }
  EXPECT_TRUE(logs_.contains(
      kTarget, "tapped app's process group changed: 2 -> 1 objects, rebuilding the tap"));
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
}

TEST_F(TapBackendTest, FailedRebuildReportsFailedAndLeavesNoRig) {
  add_zoom();
  ASSERT_TRUE(start("app:us.zoom.", 480));
  // Creating a tap still works, so the rebuild fails halfway and nothing of it may remain.
  ca_.fail(SimCall::AudioHardwareCreateAggregateDevice, -50);
  add_zoom();
  run_process_check();
  ASSERT_TRUE(events_.wait_count<Failed>(1));
  EXPECT_EQ(events_.of<Failed>()[0].error, (CaptureError{CaptureErrorKind::CaptureFailed}));
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
  // Failed ends the delivery but not the session; stop is still due and succeeds.
  ASSERT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, FailedRebuildResamplerReportsTheNewRate) {
  add_zoom();
  ASSERT_TRUE(start("app:us.zoom.", 160, 16000));
  // The capture has already started with the old rate; the 0 shows up when the device is built
  // anew.
  ca_.set_aggregate_rate(0);
  add_zoom();
  run_process_check();
  ASSERT_TRUE(events_.wait_count<Failed>(1));
  EXPECT_EQ(events_.of<Failed>()[0].error,
            (CaptureError{CaptureErrorKind::UnsupportedSampleRate, 0}));
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
  ASSERT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, MonitorFailureKeepsCapturing) {
  add_zoom();
  ASSERT_TRUE(start("app:us.zoom.", 480));
  ca_.fail(SimCall::AudioObjectGetPropertyDataSize, -50);
  run_process_check();
  ASSERT_TRUE(test::eventually([&] {
    return logs_.contains(kTarget, "monitor: AudioObjectGetPropertyDataSize failed: -50");
  }));
  // A failed check is logged and leaves the tap as it is, so frames go on.
  ca_.run_io_cycles(2);
  ASSERT_TRUE(events_.wait_count<Frame>(2));
  ASSERT_TRUE(backend_.stop());
}

TEST_F(TapBackendTest, FullChannelIsReportedAsOverrun) {
  add_zoom();
  std::mutex gate;
  // Held from before the start, so the worker is certain to block in the sink on its first event.
  std::unique_lock closed(gate);
  std::atomic<int> delivered{0};
  EventLog overruns;
  auto record = overruns.sink();
  ASSERT_TRUE(backend_.start("app:us.zoom.", 480, 48000, [&](CaptureEvent event) {
    if (delivered++ == 0)
      std::lock_guard wait_for_the_test(gate);  // the worker stalls on the first frame
    return record(std::move(event));
  }));
  ca_.run_io_cycles(1);
  // The worker must have taken the first chunk out of the channel, or it would fill one of the 64
  // places and 7 would be lost.
  ASSERT_TRUE(test::eventually([&] { return delivered.load() == 1; }));
  ca_.run_io_cycles(70);  // 64 fit into the channel, 6 are lost
  closed.unlock();
  ASSERT_TRUE(overruns.wait_count<Overrun>(1));
  // The frame the worker was stuck on plus the 64 queued.
  ASSERT_TRUE(overruns.wait_count<Frame>(65));
  auto counts = backend_.stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->dropped, 6u);
  EXPECT_EQ(overruns.of<Overrun>()[0].dropped, 6u);
  // Six losses in a row make one event.
  EXPECT_EQ(overruns.count<Overrun>(), 1u);
}

// Twice this frame length is more than any buffer can hold, so the framer's
// reservation throws as soon as the worker begins.
constexpr std::uint64_t kHugeFrameLen = std::uint64_t(1) << 62;

TEST_F(TapBackendTest, WorkerErrorEndsTheSupervisedSessionAsAFailure) {
  ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
  add_zoom();
  // The supervisor owns a backend of its own that shares the simulated system with the fixture, so
  // the live counts below cover it.
  auto supervisor =
      CaptureSupervisor::create(std::make_unique<TapBackend>(ca_, os_, clock_.function()));
  test::Listener listener;
  supervisor->set_listener(listener.function());
  ASSERT_TRUE(supervisor->start("app:us.zoom.", kHugeFrameLen, 48000, events_.sink()));

  // One call for the start and one for the end, which comes without a stop.
  ASSERT_TRUE(listener.wait_calls(2));
  EXPECT_EQ(listener.calls(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(supervisor->is_active());
  auto all = events_.events();
  // Failed is the only event: no frame was made, and the end of the session adds none.
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Failed>(all[0]));
  EXPECT_EQ(std::get<Failed>(all[0]).error, (CaptureError{CaptureErrorKind::CaptureFailed}));
  EXPECT_TRUE(logs_.any_contains("tap worker failed: "));
  EXPECT_TRUE(logs_.contains("pelu_audio_capture::supervisor",
                             "capture ended: reason=SourceEnded frames=0 dropped=0"));
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
  EXPECT_FALSE(supervisor->stop(StopReason::Requested));  // nothing left to stop
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-auto") == 0; }));
}

TEST_F(TapBackendTest, SinkThatThrowsEndsTheWorkerWithFailed) {
  ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
  add_zoom();
  auto record = events_.sink();
  ASSERT_TRUE(
      backend_.start("app:us.zoom.", 480, 48000, [&record](const CaptureEvent& event) -> bool {
        // Only frames throw, so the Failed event that follows still reaches the log.
        if (std::holds_alternative<Frame>(event)) throw std::runtime_error("sink broke");
        return record(event);
      }));
  ca_.run_io_cycles(1);
  ASSERT_TRUE(events_.wait_count<Failed>(1));
  // The text of the exception is kept in the log line.
  EXPECT_TRUE(logs_.contains(kTarget, "tap worker failed: sink broke"));
  // The worker has ended; the session waits for its stop, which tears the tap down.
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-tap") == 0; }));
  ca_.run_io_cycles(3);  // the device still runs and its chunks go nowhere
  ASSERT_TRUE(backend_.stop());
  // The frame threw before it was recorded, and the stop adds no flushed frame once the worker has
  // failed.
  EXPECT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(ca_.live_taps() + ca_.live_aggregate_devices() + ca_.live_io_procs(), 0u);
}

}  // namespace
}  // namespace pelu::audio_capture::macos
