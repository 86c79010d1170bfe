#pragma once
// What the insert worker asks of the main thread: the frontmost application's
// process id (waited for at most 500 ms) and bringing an application to the
// front (not waited for).
//
// Thread: the functions are called on the insert worker's thread; the work they
// hand over runs on the main thread. What the work uses is held by value, since a
// question that timed out may still be answered later.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "pelu/dictation/platform/insert_clock.h"

namespace pelu::dictation {

inline constexpr std::chrono::milliseconds kFrontmostWait{500};
inline constexpr std::chrono::milliseconds kActivationPoll{20};
inline constexpr std::chrono::milliseconds kActivationWait{800};

struct InsertMain {
  // Hands the work to the main thread without waiting; false when it cannot be
  // handed over (the work was dropped).
  std::function<bool(std::function<void()>)> post;
  // Main thread: the frontmost application's process id unless that is this
  // program.
  std::function<std::optional<std::int32_t>()> frontmost_pid;
  // Main thread: brings the application to the front.
  std::function<void(std::int32_t)> activate_pid;
};

// The frontmost application's process id; none when the main thread did not
// answer within 500 ms or could not be reached.
std::optional<std::int32_t> query_frontmost_pid(const InsertMain& main, InsertClock& clock);

// Asks the main thread to activate the application (a failure to hand it over is
// ignored), then asks every 20 ms for the frontmost application until it is that
// one or 800 ms have passed.
void activate_and_wait(const InsertMain& main, InsertClock& clock, std::int32_t pid);

}  // namespace pelu::dictation
