#pragma once
// The benchmarks' application: the real Qt runtime (offscreen) with one window on
// a local page whose label is granted the benchmark commands, and a handler that
// counts what arrives.
//
// Thread: the benchmarks run on the main thread inside the event loop; the
// counters are atomics that the handler and worker threads share.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "pelu/framework/app.h"
#include "pelu/framework/ipc.h"

namespace pelu::fw::bench {

inline constexpr const char* kWindow = "bench";

struct Counters {
  std::atomic<std::uint64_t> pings{0};  // bench_ping calls that reached the handler
  std::atomic<std::uint64_t> done{0};   // bench_done calls (a batch's last message arrived)
  std::atomic<std::int64_t> got{-1};    // messages of that batch the page received; set before done
  std::atomic<double> page_micros{0};   // the last bench_report's per-call time
  std::atomic<std::uint64_t> reports{0};
  std::mutex mutex;  // guards channel
  Channel channel;
};

Counters& counters();
const AppHandle& app();

// Processes events until `done` holds; false when the wait ran out.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace pelu::fw::bench
