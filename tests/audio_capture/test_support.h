#pragma once
// Shared helpers of the capture tests: a thread-safe event recorder usable as a
// capture sink, a traceable ramp signal and a count of named threads, beside the
// clock and the waiting of every test folder (pelu/test).

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelu/audio_capture/capture_event.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/test/eventually.h"
#include "pelu/test/manual_clock.h"

namespace pelu::audio_capture::test {

using pelu::test::eventually;
using pelu::test::kHangGuard;
using pelu::test::ManualClock;

// A simulated source whose sample value is the frame index (mod 1000) / 1000, so
// that frames and samples can be traced.
inline platform::sim::Signal ramp() {
  return [](std::uint64_t frame, std::uint32_t) { return float(frame % 1000) / 1000.0f; };
}

// Records every event; `answer` decides what the sink returns.
class EventLog {
 public:
  std::function<bool(CaptureEvent)> sink(bool answer = true) {
    return [this, answer](CaptureEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      cv_.notify_all();
      return answer;
    };
  }

  std::vector<CaptureEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  template <class T>
  std::vector<T> of() const {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (const auto& e : events_)
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }

  template <class T>
  std::size_t count() const {
    return of<T>().size();
  }

  // Waits until the predicate over all events holds.
  bool wait(const std::function<bool(const std::vector<CaptureEvent>&)>& done) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return done(events_); });
  }

  template <class T>
  bool wait_count(std::size_t n) const {
    return wait([n](const std::vector<CaptureEvent>& events) {
      std::size_t c = 0;
      for (const auto& e : events) c += std::holds_alternative<T>(e);
      return c >= n;
    });
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  mutable std::condition_variable cv_;
  std::vector<CaptureEvent> events_;
};

// Records what a capture listener is told, in order.
class Listener {
 public:
  std::function<void(bool)> function() {
    return [this](bool capturing) {
      std::lock_guard lock(mutex_);
      calls_.push_back(capturing);
      cv_.notify_all();
    };
  }
  std::vector<bool> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_calls(std::size_t n) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return calls_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;  // guards calls_
  mutable std::condition_variable cv_;
  std::vector<bool> calls_;
};

// The calling thread's kernel id, for thread_sleeps (Linux; 0 elsewhere).
inline long current_tid() {
#if defined(__linux__)
  return long(::gettid());
#else
  return 0;
#endif
}

// Whether the thread with kernel id `tid` is asleep in the kernel, as a thread
// blocked in a wait is (Linux: its state in /proc is S); true when the state
// cannot be read, so that a caller waiting for it goes on.
inline bool thread_sleeps(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto end_of_name = line.rfind(')');  // the name may hold blanks and parentheses
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] == 'S';
}

// Threads of this process whose system name begins with `prefix` (Linux).
inline int threads_named(const std::string& prefix) {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind(prefix, 0) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

}  // namespace pelu::audio_capture::test
