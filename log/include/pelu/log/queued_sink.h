#pragma once
// A sink in front of a slow output (standard output that nobody reads): records
// wait in a bounded queue and a thread of its own ("pelu-log-out") hands them to
// the inner sink, so that a stalled output holds up no thread that logs. When
// `capacity` records wait, further records are dropped and counted; the count is
// written once the output moves again.
//
// Thread: push() from any thread; the inner sink runs on the queue's thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "pelu/log/log.h"

namespace pelu::log {

class QueuedSink {
 public:
  QueuedSink(Sink inner, std::size_t capacity);
  // Writes what still waits, but waits at most `drain_wait` for a stalled output;
  // after that the thread is left to end with the process (it holds only its own
  // state and the inner sink).
  ~QueuedSink();
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void push(const Record& record);
  // Records dropped so far because the queue was full.
  std::size_t dropped() const;

  static constexpr std::chrono::milliseconds kDrainWait{1000};

 public:
  struct State;  // shared with the thread

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace pelu::log
