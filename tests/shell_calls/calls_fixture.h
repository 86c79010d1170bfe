#pragma once
// What the call tests share: a clock that the test steps tick by tick, a
// mock application with the call watch's states, and a wait for the panels'
// auto-close threads that the test releases.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/calls/call_watch_loop.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell::testing {

// The loop's clock: sleep_for blocks until the test calls step(), which moves
// the time on and waits until the loop is back in sleep_for (its tick is done)
// or has ended.
class SteppedClock final : public TickClock {
 public:
  CallClock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    requested_ = duration;
    sleeping_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !sleeping_ || stopped_; });
    return !stopped_;
  }
  // Starts one tick: waits until the loop sleeps, moves the time on and wakes it.
  // False when the loop has ended.
  bool begin_step() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return sleeping_ || ended_; });
    if (ended_) return false;
    now_ += requested_;
    sleeping_ = false;
    cv_.notify_all();
    return true;
  }
  // The tick is over: the loop sleeps again or has ended.
  bool tick_done() {
    std::lock_guard lock(mutex_);
    return sleeping_ || ended_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // One tick without a main thread to pump: true when the loop finished it and
  // sleeps again.
  bool step() {
    if (!begin_step()) return false;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return sleeping_ || ended_; });
    return !ended_;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  // Moves the time without a tick (a late tick).
  void add(std::chrono::milliseconds extra) {
    std::lock_guard lock(mutex_);
    now_ += extra;
  }
  // The loop stops at its next wait.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Called by the thread that ran the loop, when it returned.
  void mark_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  bool wait_ended() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ended_; });
    return true;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  CallClock::time_point now_{std::chrono::hours(100)};
  std::chrono::milliseconds requested_{0};
  bool sleeping_ = false;
  bool stopped_ = false;
  bool ended_ = false;
};

// A latch the auto-close threads wait on; released by the test (or at its end).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait_for_waiters(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// What apps_using_input answers; set by the test between ticks.
struct InputApps {
  std::mutex mutex;
  std::vector<audio_capture::AppKind> kinds;
  bool fails = false;
  int calls = 0;
  void set(std::vector<audio_capture::AppKind> k) {
    std::lock_guard lock(mutex);
    kinds = std::move(k);
  }
  void set_fails(bool f) {
    std::lock_guard lock(mutex);
    fails = f;
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

inline std::shared_ptr<fw::mock::MockApp> call_watch_app(const std::shared_ptr<InputApps>& input,
                                                         const std::shared_ptr<Gate>& autoclose) {
  auto app = fw::mock::MockApp::create();
  app->manage(std::make_shared<CallWatch>(true));
  app->manage(std::make_shared<RecordingState>());
  CallWatchServices services;
  services.apps_using_input =
      [input]() -> std::expected<std::vector<audio_capture::AppKind>, std::string> {
    std::lock_guard lock(input->mutex);
    ++input->calls;
    if (input->fails) return std::unexpected(std::string("process enumeration failed"));
    return input->kinds;
  };
  services.autoclose_wait = [autoclose](std::chrono::seconds) { autoclose->wait(); };
  app->manage(std::make_shared<CallWatchServices>(std::move(services)));
  fw::Monitor monitor;
  monitor.size = {2880, 1800};
  monitor.scale_factor = 2;
  app->set_primary_monitor(monitor);
  return app;
}

}  // namespace pelu::shell::testing
