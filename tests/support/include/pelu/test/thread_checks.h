#pragma once
// Counts failed thread checks (pelu/base/thread_checker.h) while it lives, in
// place of the default report-and-abort, so that a test can show that a call from
// the wrong thread is caught. One at a time per process.

#include <atomic>
#include <string>

#include "pelu/base/thread_checker.h"

namespace pelu::test {

class CountThreadChecks {
 public:
  CountThreadChecks() : previous_(util::set_thread_check_handler(&record)) {
    failures_ = 0;
    last_role_ = nullptr;
  }
  ~CountThreadChecks() { util::set_thread_check_handler(previous_); }
  CountThreadChecks(const CountThreadChecks&) = delete;
  CountThreadChecks& operator=(const CountThreadChecks&) = delete;

  int failures() const { return failures_.load(); }
  std::string last_role() const {
    const char* role = last_role_.load();
    return role ? role : "";
  }

 private:
  static void record(const util::ThreadCheckFailure& failure) {
    last_role_ = failure.role;
    failures_.fetch_add(1);
  }
  static inline std::atomic<int> failures_{0};
  static inline std::atomic<const char*> last_role_{nullptr};
  util::ThreadCheckHandler previous_;
};

}  // namespace pelu::test
