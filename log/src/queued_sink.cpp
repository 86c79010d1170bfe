#include "pelu/log/queued_sink.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pelu::log {

struct QueuedSink::State {
  Sink inner;
  std::size_t capacity = 0;
  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::deque<Record> queue;
  std::size_t dropped = 0;
  std::size_t unreported = 0;
  bool stopping = false;
  bool finished = false;
};

namespace {

void run(const std::shared_ptr<QueuedSink::State>& s) {
  pthread_setname_np(pthread_self(), "pelu-log-out");
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    if (s->queue.empty()) break;  // stopping, and nothing waits
    Record next = std::move(s->queue.front());
    s->queue.pop_front();
    std::size_t unreported = std::exchange(s->unreported, 0);
    lock.unlock();
    if (unreported > 0) {
      s->inner(Record{
          Level::Warn, "pelu_desktop::log",
          "log: " + std::to_string(unreported) + " records dropped while the output was stalled",
          next.time});
    }
    s->inner(next);
    lock.lock();
  }
  s->finished = true;
  s->wake.notify_all();
}

}  // namespace

QueuedSink::QueuedSink(Sink inner, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->inner = std::move(inner);
  state_->capacity = capacity;
  thread_ = std::thread([s = state_] { run(s); });
}

QueuedSink::~QueuedSink() {
  bool finished;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    finished = state_->wake.wait_for(lock, kDrainWait, [&] { return state_->finished; });
  }
  if (finished)
    thread_.join();
  else
    thread_.detach();  // blocked in a write that may never return
}

void QueuedSink::push(const Record& record) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    if (state_->queue.size() >= state_->capacity) {
      ++state_->dropped;
      ++state_->unreported;
      return;
    }
    state_->queue.push_back(record);
  }
  state_->wake.notify_all();
}

std::size_t QueuedSink::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace pelu::log
