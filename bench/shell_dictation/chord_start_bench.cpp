// The latency from a chord change on the keyboard (Fn pressed on the simulated
// keyboard's HID state) until the listening page's channel takes the run's
// "start" message: the key watcher thread polling every 5 ms (the floor: a change
// waits up to one poll), the supervisor thread, the machine step, the executor,
// the microphone start (a stand-in that starts at once) and the channel send, all
// on the real clock. The page engine's own delivery comes on top (see the
// framework's IPC benchmark).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pelu/framework/ipc.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/dictation/key_watcher_start.h"
#include "pelu/shell/dictation/supervisor_state.h"

namespace {

using namespace pelu;
using namespace pelu::dictation;
using Clock = std::chrono::steady_clock;

// Notes when a message of the awaited type arrives.
class TimedSink final : public fw::Channel::Sink {
 public:
  bool send(std::uint64_t, Json message) override {
    const auto at = Clock::now();
    std::lock_guard lock(mutex_);
    if (message.value("type", "") == awaited_) {
      arrived_ = at;
      cv_.notify_all();
    }
    return true;
  }
  void await(std::string type) {
    std::lock_guard lock(mutex_);
    awaited_ = std::move(type);
    arrived_.reset();
  }
  // None when the message did not come within two seconds.
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return arrived_.has_value(); });
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string awaited_;
  std::optional<Clock::time_point> arrived_;
};

struct NoMic final : MicSession {};

void BM_ChordChangeToPageStart(benchmark::State& state) {
  auto shared = std::make_shared<DictationShared>();
  shared->enabled = true;
  shared->chosen = true;
  shared->armed = true;
  auto [sender, receiver] = make_queue<DictationMsg>();
  auto [insert_sender, insert_receiver] = make_queue<InsertRequest>();
  SupervisorInit init;
  init.self = sender;
  init.insert = insert_sender;
  init.shared = shared;
  init.server_url = *Url::parse("https://praxis.example/");
  init.auth_url = init.server_url;
  init.services.may_insert = [] { return true; };
  init.services.start_microphone = [](audio_capture::CaptureSink)
      -> std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError> {
    return std::make_unique<NoMic>();
  };
  SupervisorState supervisor(std::move(init));
  auto sink = std::make_shared<TimedSink>();
  std::thread thread(
      [&, r = std::move(receiver)]() mutable { dictation_supervisor(supervisor, std::move(r)); });
  sender.send(msg::Listen{false, fw::Channel(1, sink)});
  sender.send(msg::Status{PageStatus::Ready, false, Texts{}});

  platform::sim::SimKeyboard keyboard;
  keyboard.set_accessibility_trusted(true);
  auto keys = start_dictation_key_watcher(keyboard, keyboard, sender, shared);
  if (!keys) {
    state.SkipWithError("no key watcher thread");
    return;
  }
  constexpr platform::CGKeyCode kFn = 63;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase_us(0, 5000);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
    sink->await("start");
    state.ResumeTiming();
    const auto pressed = Clock::now();
    keyboard.press(kFn);
    const auto arrived = sink->wait();
    if (!arrived) {
      state.SkipWithError("no start message");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(*arrived - pressed).count());
    state.PauseTiming();
    sink->await("cancel");
    sender.send(msg::EscapeShortcut{});
    if (!sink->wait()) {
      state.SkipWithError("no cancel message");
      break;
    }
    keyboard.release(kFn);
    // The release is seen (and ignored, no run being active) before the next press.
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    state.ResumeTiming();
  }
  shared->shutting_down = true;
  keys->join();
  sender.send(msg::Quit{});
  thread.join();

  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, std::size_t(double(micros.size()) * q))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_ChordChangeToPageStart)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
