// The dictation supervisor of the start benchmarks: its thread running on the
// real clock over a microphone stand-in that starts at once, with a listening
// page whose channel notes when a message of the awaited type arrives.

#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "pelu/framework/ipc.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/dictation/supervisor_state.h"
#include "support/latency.h"

namespace pelu::dictation::bench {

using pelu::bench::Clock;

// The page's channel: notes the arrival of the awaited message type.
class TimedSink final : public fw::Channel::Sink {
 public:
  bool send(std::uint64_t, Json message) override {
    const auto at = Clock::now();
    arrivals_.note(message.value("type", ""), at);
    return true;
  }
  void await(std::string type) { arrivals_.await(std::move(type)); }
  Clock::time_point wait() { return arrivals_.wait(); }
  std::optional<Clock::time_point> wait_for(Clock::duration limit) {
    return arrivals_.wait_for(limit);
  }

 private:
  pelu::bench::Arrivals<std::string> arrivals_;
};

// Dictation enabled and chosen (and armed when asked), the supervisor thread
// running, the page listening on a TimedSink and ready.
class RunningSupervisor {
 public:
  explicit RunningSupervisor(bool armed)
      : RunningSupervisor(armed, make_queue<DictationMsg>(), make_queue<InsertRequest>()) {}
  RunningSupervisor(const RunningSupervisor&) = delete;
  RunningSupervisor& operator=(const RunningSupervisor&) = delete;
  ~RunningSupervisor() {
    if (thread_.joinable()) stop();
  }

  Sender<DictationMsg>& sender() { return sender_; }
  TimedSink& sink() { return *sink_; }
  const std::shared_ptr<DictationShared>& shared() { return shared_; }

  // Ends the supervisor thread.
  void stop() {
    sender_.send(msg::Quit{});
    thread_.join();
  }

 private:
  struct NoMic final : MicSession {};

  RunningSupervisor(bool armed, std::pair<Sender<DictationMsg>, Receiver<DictationMsg>> queue,
                    std::pair<Sender<InsertRequest>, Receiver<InsertRequest>> insert)
      : shared_(make_state(armed)),
        sender_(std::move(queue.first)),
        insert_sender_(std::move(insert.first)),
        insert_receiver_(std::move(insert.second)),
        supervisor_(make_init(sender_, insert_sender_, shared_)) {
    thread_ = std::thread([this, r = std::move(queue.second)]() mutable {
      dictation_supervisor(supervisor_, std::move(r));
    });
    sender_.send(msg::Listen{false, fw::Channel(1, sink_)});
    sender_.send(msg::Status{PageStatus::Ready, false, Texts{}});
  }

  static std::shared_ptr<DictationShared> make_state(bool armed) {
    auto shared = std::make_shared<DictationShared>();
    shared->enabled = true;
    shared->chosen = true;
    if (armed) shared->armed = true;
    return shared;
  }

  static SupervisorInit make_init(const Sender<DictationMsg>& self,
                                  const Sender<InsertRequest>& insert,
                                  std::shared_ptr<DictationShared> shared) {
    SupervisorInit init;
    init.self = self;
    init.insert = insert;
    init.shared = std::move(shared);
    init.server_url = *Url::parse("https://praxis.example/");
    init.auth_url = init.server_url;
    init.services.may_insert = [] { return true; };
    init.services.start_microphone = [](audio_capture::CaptureSink)
        -> std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError> {
      return std::make_unique<NoMic>();
    };
    return init;
  }

  std::shared_ptr<DictationShared> shared_;
  Sender<DictationMsg> sender_;
  Sender<InsertRequest> insert_sender_;
  Receiver<InsertRequest> insert_receiver_;
  SupervisorState supervisor_;
  std::shared_ptr<TimedSink> sink_ = std::make_shared<TimedSink>();
  std::thread thread_;
};

}  // namespace pelu::dictation::bench
