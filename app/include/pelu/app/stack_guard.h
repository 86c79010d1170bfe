#pragma once
// The main thread's stack guard: a protected page at the lowest address the main
// stack may grow to, and handlers for SIGSEGV and SIGBUS that report a fault in
// it as a stack overflow and end the process.
//
// Thread: installed once on the main thread at process entry, before any other
// thread exists.

#include <cstdint>

namespace pelu::app {

// The addresses whose fault counts as an overflow of the main thread's stack:
// the guard page and the page just below it. [low, high).
struct StackGuardRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// Records the main thread's stack bounds, maps and protects the guard page, and
// then installs the handlers on an alternate signal stack. Failing to map or
// protect the guard page, or to install the handlers, ends the process with a
// message on standard error (abort).
void install_stack_overflow_handler();

// The range recorded by install_stack_overflow_handler (zero before).
StackGuardRange stack_guard_range();

}  // namespace pelu::app
