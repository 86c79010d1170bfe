#pragma once
// An unbounded, ordered queue between threads: many senders, one receiver.
//
// Sending never waits. The queue is closed for the receiver once every Sender is
// gone (a receive then answers Closed after the queued messages were taken), and
// closed for the senders once the Receiver is gone (a send answers false and the
// message is dropped). A receive can wait without limit or until a deadline.
//
// Thread: Sender copies may be used from any thread; the Receiver belongs to one
// thread at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace pelu::dictation {

namespace queue_detail {

template <class T>
struct Shared {
  std::mutex mutex;  // guards every field below
  std::condition_variable arrived;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace queue_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      shared_ = other.shared_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the message; false (the message dropped) when the receiver is gone or
  // the sender is empty.
  bool send(T item) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->receiver_gone) return false;
      shared_->items.push_back(std::move(item));
    }
    shared_->arrived.notify_one();
    return true;
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();

  explicit Sender(std::shared_ptr<queue_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->arrived.notify_all();
    shared_.reset();
  }

  std::shared_ptr<queue_detail::Shared<T>> shared_;
};

// What a receive with a deadline found.
struct TimedOut {};
struct QueueClosed {};
template <class T>
using Received = std::variant<T, TimedOut, QueueClosed>;

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next message without waiting; none when nothing is queued.
  std::optional<T> try_receive() {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return pop_locked();
  }

  // Waits for the next message; none once the queue is empty and every sender gone.
  std::optional<T> receive() {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // Waits for the next message until the deadline of the monotonic clock.
  Received<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return QueueClosed{};
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait_until(lock, deadline,
                                [&] { return !shared_->items.empty() || shared_->senders == 0; });
    if (auto item = pop_locked()) return std::move(*item);
    if (shared_->senders == 0) return QueueClosed{};
    return TimedOut{};
  }

  // True when nothing is queued and no sender is left.
  bool closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->items.empty() && shared_->senders == 0;
  }

  std::size_t pending() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
  }

  // Ends the queue for the senders; queued messages are released here.
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
      dropped.swap(shared_->items);
    }
    shared_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();

  explicit Receiver(std::shared_ptr<queue_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::optional<T> pop_locked() {
    if (shared_->items.empty()) return std::nullopt;
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    return item;
  }

  std::shared_ptr<queue_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue() {
  auto shared = std::make_shared<queue_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace pelu::dictation
