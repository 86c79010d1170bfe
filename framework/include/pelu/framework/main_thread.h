#pragma once
// The one way onto the main thread, shared by both runtimes.
//
// Work for the main thread goes into this queue from any thread and runs there in
// the order it was queued, when the runtime drains the queue (the Qt runtime from
// its event loop, the mock runtime when the test pumps it). Once the application
// stops, the queue is closed: later work is dropped unrun, and so is work that was
// still waiting. Dropped work is destroyed, which is how a waiting caller learns
// that no answer will come (see call_on_main_thread).
//
// Thread: post(), deliver(), is_main_thread() and closed() from any thread;
// drain() and close() on the main thread only.

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "pelu/framework/error.h"

namespace pelu::fw {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  // Called under the queue's lock when work arrives at an empty queue; it asks the
  // runtime to call drain() on the main thread soon and must not call back into
  // the queue. Never called after close().
  using Wake = std::function<void(std::weak_ptr<MainThreadQueue>)>;

  // Made on the thread that is the main thread from now on.
  explicit MainThreadQueue(Wake wake = {});
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  bool is_main_thread() const { return std::this_thread::get_id() == main_; }

  // Queues the work and returns at once. False when the queue is closed: the work
  // was destroyed unrun before post() returned.
  bool post(std::function<void()> work);
  // Runs the work at once when called on the main thread, else queues it. False
  // when the queue is closed (the work was dropped).
  bool deliver(std::function<void()> work);

  // Runs the work queued so far, in order; returns how many ran. Work queued while
  // it runs waits for the next drain. Main thread.
  std::size_t drain();
  // Closes the queue: what waits is destroyed unrun, later posts are refused.
  // Main thread; idempotent.
  void close();
  bool closed() const;
  std::size_t pending() const;

 private:
  const std::thread::id main_;
  const Wake wake_;
  mutable std::mutex mutex_;  // guards queue_, closed_; the wake runs under it
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

// Runs the work on the main thread and waits at most `timeout` for its result;
// called on the main thread it runs at once. Errors: TimedOut (the work stays
// queued and may still run, and take effect, later: it must hold what it uses by
// value or through a weak owner), AppGone (the queue is closed and the work was
// dropped unrun).
template <class T>
Result<T> call_on_main_thread(MainThreadQueue& queue, std::function<T()> work,
                              std::chrono::milliseconds timeout) {
  if (queue.is_main_thread()) {
    if (queue.closed()) return std::unexpected(app_gone_error());
    return work();
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The queued work is the promise's only owner: dropping it unrun breaks the
  // promise, which ends the wait below at once.
  if (!queue.post([promise = std::move(promise), work = std::move(work)]() mutable {
        promise->set_value(work());
      })) {
    return std::unexpected(app_gone_error());
  }
  if (future.wait_for(timeout) != std::future_status::ready)
    return std::unexpected(timed_out_error());
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The queued work was destroyed without running: the queue was closed.
    return std::unexpected(app_gone_error());
  }
}

}  // namespace pelu::fw
