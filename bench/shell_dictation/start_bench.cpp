// The latency from a chord press sent to the dictation supervisor until the
// listening page's channel takes the run's "start" message: the supervisor
// thread on the real clock, the machine step, the executor, the microphone
// start (a stand-in that starts at once) and the channel send. The channel here
// is the framework's sending end over a sink that notes the arrival; the page
// engine's own delivery comes on top (see the framework's IPC benchmark).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pelu/framework/ipc.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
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
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_.has_value(); });
    return *arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string awaited_;
  std::optional<Clock::time_point> arrived_;
};

struct NoMic final : MicSession {};

void BM_ChordToPageStart(benchmark::State& state) {
  auto shared = std::make_shared<DictationShared>();
  shared->enabled = true;
  shared->chosen = true;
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

  std::vector<double> micros;
  for (auto _ : state) {
    sink->await("start");
    const auto sent = Clock::now();
    sender.send(msg::KeyEvent{KeyKind::ChordDown, sent});
    const auto arrived = sink->wait();
    micros.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    state.PauseTiming();
    sink->await("cancel");
    sender.send(msg::EscapeShortcut{});
    sink->wait();
    state.ResumeTiming();
  }
  sender.send(msg::Quit{});
  thread.join();

  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, std::size_t(double(micros.size()) * q))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_ChordToPageStart)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
