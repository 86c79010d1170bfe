#include "pelu/framework/main_thread.h"

#include <utility>

namespace pelu::fw {

MainThreadQueue::MainThreadQueue(Wake wake)
    : main_(std::this_thread::get_id()), wake_(std::move(wake)) {}

bool MainThreadQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      const bool was_empty = queue_.empty();
      queue_.push_back(std::move(work));
      if (was_empty && wake_) wake_(weak_from_this());
      return true;
    }
  }
  // Refused: the work (and what it holds) goes here, outside the lock.
  work = nullptr;
  return false;
}

bool MainThreadQueue::deliver(std::function<void()> work) {
  if (!is_main_thread()) return post(std::move(work));
  if (closed()) return false;
  work();
  return true;
}

std::size_t MainThreadQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  std::size_t ran = 0;
  while (!batch.empty()) {
    auto work = std::move(batch.front());
    batch.pop_front();
    // Work that closes the application drops what is still waiting.
    if (closed()) continue;
    work();
    ++ran;
  }
  return ran;
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed here, outside the lock: a waiting caller's promise breaks now.
}

bool MainThreadQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MainThreadQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace pelu::fw
