#include "pelu/app/stack_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pelu::app {

namespace {

// Written once before the handlers are installed and only read by them.
StackGuardRange g_guard;

alignas(16) char g_alt_stack[64 * 1024];

constexpr char kOverflowMessage[] =
    "\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal runtime error: %s\n", what);
  std::abort();
}

void set_default_action(int sig) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Runs on the alternate stack. Only async-signal-safe calls: the stack that
// overflowed may have been inside malloc or the C library's locks.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (addr >= g_guard.low && addr < g_guard.high) {
    ssize_t n = ::write(STDERR_FILENO, kOverflowMessage, sizeof kOverflowMessage - 1);
    (void)n;
    // End as an abort does, without the C library's abort path.
    set_default_action(SIGABRT);
    sigset_t abort_only;
    sigemptyset(&abort_only);
    sigaddset(&abort_only, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
    raise(SIGABRT);
    _exit(134);
  }
  // Any other fault: the default action, taken when the faulting instruction runs
  // again after this handler returns.
  set_default_action(sig);
}

}  // namespace

void install_stack_overflow_handler() {
  // The bounds of the main stack as the C library reports them: the lowest
  // address is where the stack limit lets it grow to.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    fatal("cannot read the main thread's stack bounds");
  void* stack_addr = nullptr;
  size_t stack_size = 0;
  int rc = pthread_attr_getstack(&attr, &stack_addr, &stack_size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || stack_addr == nullptr) fatal("cannot read the main thread's stack bounds");
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t low =
      (reinterpret_cast<std::uintptr_t>(stack_addr) + page - 1) & ~(page - 1);

  // The guard page: mapped at the stack's lowest page (never over a mapping that
  // is already there), then made inaccessible.
  // The guard's address is computed from the stack's bounds: an integer by nature.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  void* guard = ::mmap(reinterpret_cast<void*>(low), page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard == MAP_FAILED) fatal("failed to allocate a guard page");
  if (guard != reinterpret_cast<void*>(low)) {  // NOLINT(performance-no-int-to-ptr)
    ::munmap(guard, page);
    fatal("failed to allocate a guard page");
  }
  if (::mprotect(guard, page, PROT_NONE) != 0) fatal("failed to protect the guard page");
  // A stack that cannot grow further faults just below its last page, which is
  // the guard page or, where the system refused the growth earlier, the page
  // below it.
  g_guard = {low - page, low + page};

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  if (sigaltstack(&ss, nullptr) != 0) fatal("cannot set the alternate signal stack");
  struct sigaction sa{};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGSEGV, &sa, nullptr) != 0 || sigaction(SIGBUS, &sa, nullptr) != 0) {
    fatal("cannot install the stack overflow handler");
  }
}

StackGuardRange stack_guard_range() { return g_guard; }

}  // namespace pelu::app
