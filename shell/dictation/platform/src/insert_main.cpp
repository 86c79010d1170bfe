/*
 * Asks for the frontmost process, and brings another one forward, through closures handed to
 * main.post, while the calling thread waits for a limited time. Activation uses the query as its
 * poll.
 */
#include "pelu/dictation/platform/insert_main.h"

#include <memory>
#include <mutex>

namespace pelu::dictation {

namespace {

struct FrontmostAnswer {
  std::mutex mutex;  // guards pid
  std::optional<std::int32_t> pid;
  OneShotSignal done;
};

}  // namespace

std::optional<std::int32_t> query_frontmost_pid(const InsertMain& main, InsertClock& clock) {
  if (!main.post || !main.frontmost_pid) return std::nullopt;
  auto answer = std::make_shared<FrontmostAnswer>();
  // The closure holds the answer and the query by value: it may run after the
  // wait below gave up.
  const bool posted = main.post([answer, frontmost = main.frontmost_pid] {
    // Runs before the lock is taken, so a slow query does not hold the mutex.
    auto pid = frontmost();
    {
      std::lock_guard lock(answer->mutex);
      answer->pid = pid;
    }
    answer->done.set();
  });
  if (!posted) return std::nullopt;
  if (!clock.wait_for(answer->done, kFrontmostWait)) return std::nullopt;
  std::lock_guard lock(answer->mutex);
  return answer->pid;
}

void activate_and_wait(const InsertMain& main, InsertClock& clock, std::int32_t pid) {
  if (main.post && main.activate_pid) {
    main.post([activate = main.activate_pid, pid] { activate(pid); });
  }
  const InsertInstant start = clock.now();
  // Querying before the time check lets a pid already in front return without a sleep. An empty
  // answer equals no pid and counts as not yet.
  while (true) {
    if (query_frontmost_pid(main, clock) == pid) return;
    if (clock.now() - start >= kActivationWait) return;
    clock.sleep_for(kActivationPoll);
  }
}

}  // namespace pelu::dictation
