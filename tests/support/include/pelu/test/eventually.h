#pragma once
// Waiting for the event that proves a step, never a timing assertion: the guard
// only keeps a broken test from hanging the run.

#include <chrono>
#include <functional>
#include <thread>

namespace pelu::test {

inline constexpr std::chrono::seconds kHangGuard{20};

// Polls `done` until it holds; false once the hang guard has passed. `done` must
// be cheap: it runs in a loop that only yields between calls.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace pelu::test
