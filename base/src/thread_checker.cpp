/*
 * Keeps the one process-wide handler that failed thread checks call, and the default that prints
 * and aborts.
 */
#include "pelu/base/thread_checker.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace pelu::util {
namespace {

void report_and_abort(const ThreadCheckFailure& failure) {
  // Thread ids can only be written through a stream, so they become strings for fprintf.
  std::ostringstream owner, caller;
  owner << failure.owner;
  caller << failure.caller;
  std::fprintf(
      stderr,
      "thread check failed: %s is used from thread %s, its owner is thread %s (%s:%u, %s)\n",
      failure.role, caller.str().c_str(), owner.str().c_str(), failure.where.file_name(),
      unsigned(failure.where.line()), failure.where.function_name());
  std::fflush(stderr);
  std::abort();
}

std::atomic<ThreadCheckHandler> handler{&report_and_abort};

}  // namespace

ThreadCheckHandler set_thread_check_handler(ThreadCheckHandler next) noexcept {
  // Null is replaced here, so the stored pointer is never null and fail() calls it untested.
  return handler.exchange(next ? next : &report_and_abort);
}

#if PELU_THREAD_CHECKS
void ThreadChecker::fail(std::source_location where, std::thread::id caller) const noexcept {
  // The owner is read afresh, so a detach() since the failed comparison shows up as no thread.
  handler.load()(ThreadCheckFailure{role_, where, owner_.load(std::memory_order_acquire), caller});
}
#endif

}  // namespace pelu::util
