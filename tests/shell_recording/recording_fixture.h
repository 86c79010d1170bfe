#pragma once
// A mock application with the program's two recording states over the simulated
// Mac: AudioState with the process-tap backend on a simulated CoreAudio (I/O cycles
// run when the test says so, process checks when the test advances the clock) and
// RecordingState with simulated activities. Commands are called through the
// dispatcher as a page of the main window would call them. The clock and the
// waiting are those of every test folder (pelu/test).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/audio_capture/macos/tap_backend.h"
#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_activities.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/test/eventually.h"
#include "pelu/test/manual_clock.h"

namespace pelu::shell::testing {

using pelu::test::eventually;
using pelu::test::kHangGuard;
using pelu::test::ManualClock;

// A page's channel: keeps the messages and lets the test wait for them; `gone`
// makes sends fail as when the page went away.
class PageChannel final : public fw::Channel::Sink {
 public:
  bool send(std::uint64_t, Json message) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (gone_) return false;
    messages_.push_back(std::move(message));
    cv_.notify_all();
    return true;
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  void set_gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  // Waits until at least n messages arrived.
  bool wait_count(std::size_t n) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return messages_.size() >= n; });
  }
  bool wait_type(const std::string& type) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] {
      for (const auto& m : messages_)
        if (m.value("type", "") == type) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable cv_;
  std::vector<Json> messages_;
  std::size_t attempts_ = 0;
  bool gone_ = false;
};

struct Answer {
  bool ok = false;
  Json value;
};

class RecordingFixture : public ::testing::Test {
 protected:
  RecordingFixture() {
    ca.set_default_output_device(ca.add_device("speakers", 48000));
    ca.set_frames_per_cycle(480);
    app->manage(std::make_shared<audio_capture::AudioState>(
        std::make_unique<audio_capture::macos::TapBackend>(ca, os,
                                                           [this] { return clock.now(); })));
    app->manage(recording);
  }
  ~RecordingFixture() override {
    // The capture ends before the simulation it reads goes.
    (void)supervisor().stop(audio_capture::StopReason::Shutdown);
  }

  audio_capture::CaptureSupervisor& supervisor() {
    return app->try_state<audio_capture::AudioState>()->supervisor();
  }

  // Calls the command as a page of `window` would; channel: the page's channel for
  // the key "onEvent".
  Answer call(const std::string& command, Json args = Json::object(),
              const std::shared_ptr<PageChannel>& channel = nullptr,
              const std::string& window = "main") {
    Answer answer;
    bool answered = false;
    if (channel && args.is_object()) args["onEvent"] = Json{{fw::kChannelKey, 7}};
    fw::Invocation inv =
        app->invocation(command, std::move(args), window, [&](bool ok, Json value) {
          answered = true;
          answer = {ok, std::move(value)};
        });
    if (channel)
      inv.make_channel = [channel](std::uint64_t id) { return fw::Channel(id, channel); };
    EXPECT_TRUE(invoke_handler(inv)) << command;
    EXPECT_TRUE(answered) << command << " gave no answer before returning";
    return answer;
  }

  platform::AudioObjectID add_app(std::int32_t pid, const std::string& bundle,
                                  platform::sim::Signal signal, bool playing = true) {
    return ca.add_process({pid, bundle, playing, false, std::move(signal)});
  }

  // Makes the capture worker run its next check of the tapped processes.
  void run_process_check() {
    auto before = ca.calls(platform::sim::SimCall::AudioObjectGetPropertyDataSize);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually(
        [&] { return ca.calls(platform::sim::SimCall::AudioObjectGetPropertyDataSize) > before; }));
  }

  void expect_nothing_live() {
    EXPECT_EQ(ca.live_taps(), 0u);
    EXPECT_EQ(ca.live_aggregate_devices(), 0u);
    EXPECT_EQ(ca.live_io_procs(), 0u);
  }

  log::Capture logs;
  platform::sim::SimCoreAudio ca;
  platform::sim::SimOsVersion os{{15, 4, 0}};
  ManualClock clock;
  std::shared_ptr<platform::sim::SimActivities> activities =
      std::make_shared<platform::sim::SimActivities>();
  std::shared_ptr<RecordingState> recording = std::make_shared<RecordingState>(activities.get());
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
};

}  // namespace pelu::shell::testing
