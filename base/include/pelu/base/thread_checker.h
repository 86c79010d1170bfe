#pragma once
// Asserts the thread roles that class comments state ("owned by the capture
// worker", "main thread"): a checker remembers the thread that owns an object and
// reports a call from any other thread.
//
// Active when PELU_THREAD_CHECKS is 1, which the build sets for debug and
// sanitizer builds; otherwise the checker holds nothing and every check is an
// empty inline function. A failed check calls the failure handler, which by
// default prints the role, the place and both threads to standard error and
// aborts; tests install their own handler to see a check fire.
//
// Thread: a checker may be checked from any thread (that is its purpose); binding
// on first use is atomic, so two threads racing to be first see one winner and
// one failure.

#include <atomic>
#include <source_location>
#include <thread>

#ifndef PELU_THREAD_CHECKS
#ifdef NDEBUG
#define PELU_THREAD_CHECKS 0
#else
#define PELU_THREAD_CHECKS 1
#endif
#endif

namespace pelu::util {

inline constexpr bool kThreadChecks = PELU_THREAD_CHECKS != 0;

// What a failed check reports.
struct ThreadCheckFailure {
  const char* role;  // the owning role, as the class comment names it
  std::source_location where;
  std::thread::id owner;   // the thread that owns the object
  std::thread::id caller;  // the thread that made the call
};

using ThreadCheckHandler = void (*)(const ThreadCheckFailure&);

// Installs the handler that runs when a check fails and returns the one before;
// null restores the default (report and abort). Any thread.
ThreadCheckHandler set_thread_check_handler(ThreadCheckHandler handler) noexcept;

enum class BindTo {
  FirstUse,       // the first thread that checks becomes the owner
  CurrentThread,  // the constructing thread is the owner
};

class ThreadChecker {
 public:
  explicit ThreadChecker(const char* role, BindTo bind = BindTo::FirstUse) noexcept
#if PELU_THREAD_CHECKS
      : role_(role) {
    if (bind == BindTo::CurrentThread)
      owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
#else
  {
    (void)role;
    (void)bind;
  }
#endif

  // A copy (and so a moved-from object's new home) belongs to whichever thread
  // checks it first: handing an object to another thread is how ownership moves.
  ThreadChecker(const ThreadChecker& other) noexcept
#if PELU_THREAD_CHECKS
      : role_(other.role_) {
  }
#else
  {
    (void)other;
  }
#endif
  ThreadChecker& operator=(const ThreadChecker&) noexcept {
    detach();
    return *this;
  }

  // The checker is no part of its owner's value.
  friend constexpr bool operator==(const ThreadChecker&, const ThreadChecker&) noexcept {
    return true;
  }

  // True on the owning thread; binds an unbound checker to the calling thread.
  // Always true when the checks are compiled out.
  bool on_owner_thread() const noexcept {
#if PELU_THREAD_CHECKS
    return bind_or_compare(std::this_thread::get_id());
#else
    return true;
#endif
  }

  // Calls the failure handler unless on the owning thread.
  void check(std::source_location where = std::source_location::current()) const noexcept {
#if PELU_THREAD_CHECKS
    const std::thread::id caller = std::this_thread::get_id();
    if (!bind_or_compare(caller)) fail(where, caller);
#else
    (void)where;
#endif
  }

  // The next check binds anew: the object is handed to another thread.
  void detach() noexcept {
#if PELU_THREAD_CHECKS
    owner_.store(std::thread::id(), std::memory_order_release);
#endif
  }

 private:
#if PELU_THREAD_CHECKS
  bool bind_or_compare(std::thread::id caller) const noexcept {
    std::thread::id owner = owner_.load(std::memory_order_acquire);
    if (owner == caller) return true;
    if (owner != std::thread::id()) return false;
    return owner_.compare_exchange_strong(owner, caller, std::memory_order_acq_rel) ||
           owner == caller;
  }
  void fail(std::source_location where, std::thread::id caller) const noexcept;

  const char* role_;
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace pelu::util
