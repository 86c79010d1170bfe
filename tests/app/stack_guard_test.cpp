// The main thread's stack guard, in child processes that really overflow.

#include "pelu/app/stack_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace pelu::app {
namespace {

struct Outcome {
  bool ended = false;  // false: still running when the wait was over
  int status = 0;
  std::string stderr_text;
};

// Runs the child in the given mode and waits for its end, at most `wait_ms`; a
// child that is still running then is killed and reported as not ended.
Outcome run_child(const char* mode, int wait_ms = 60'000) {
  Outcome out;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addclose(&actions, err[1]);
  std::string program = PELU_STACK_OVERFLOW_CHILD;
  std::string arg = mode;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (rc != 0) {
    ::close(err[0]);
    return out;
  }
  // A descriptor that becomes readable when the child ends: a bounded wait on
  // the event itself.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ready{pidfd, POLLIN, 0};
  out.ended = pidfd >= 0 && ::poll(&ready, 1, wait_ms) == 1;
  if (!out.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &out.status, 0);
  if (pidfd >= 0) ::close(pidfd);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err[0], buffer, sizeof buffer)) > 0)
    out.stderr_text.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  return out;
}

constexpr const char* kMessage =
    "thread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";

TEST(StackGuard, AnOverflowIsReportedAndEndsTheProcessAsAnAbort) {
  for (const char* mode : {"overflow", "overflow-malloc", "overflow-malloc", "overflow-malloc"}) {
    Outcome o = run_child(mode);
    ASSERT_TRUE(o.ended) << mode << ": the child hung in its overflow handler";
    ASSERT_TRUE(WIFSIGNALED(o.status)) << mode << ": status " << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGABRT) << mode;
    EXPECT_NE(o.stderr_text.find(kMessage), std::string::npos) << mode << ": " << o.stderr_text;
  }
}

TEST(StackGuard, AnyOtherFaultKeepsItsOwnSignalAndNoMessage) {
  Outcome o = run_child("null");
  ASSERT_TRUE(o.ended);
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGSEGV);
  EXPECT_EQ(o.stderr_text.find("overflowed"), std::string::npos) << o.stderr_text;
}

TEST(StackGuard, TheGuardPageIsMappedInaccessibleRightBelowTheStack) {
  install_stack_overflow_handler();
  StackGuardRange range = stack_guard_range();
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_EQ(range.high - range.low, 2 * page);
  const std::uintptr_t guard = range.low + page;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool guard_found = false;
  std::uintptr_t stack_start = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string span, perms;
    fields >> span >> perms;
    std::uintptr_t start = std::stoull(span.substr(0, span.find('-')), nullptr, 16);
    std::uintptr_t end = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
    if (start <= guard && guard < end) {
      guard_found = true;
      EXPECT_EQ(perms.substr(0, 3), "---") << line;
    }
    if (line.ends_with("[stack]")) stack_start = start;
  }
  EXPECT_TRUE(guard_found);
  ASSERT_NE(stack_start, 0u);
  EXPECT_LT(guard, stack_start);
  // This thread's stack is the main one; the guard lies within its limit.
  int here = 0;
  EXPECT_LT(guard, reinterpret_cast<std::uintptr_t>(&here));
}

}  // namespace
}  // namespace pelu::app
