// Helper process of the stack guard tests: installs the handler as the program's
// entry does, then faults the way the mode says.
//
//   stack_overflow_child overflow        endless recursion on the main stack
//   stack_overflow_child overflow-malloc the same, each level allocating, so that
//                                        the overflow strikes inside malloc while
//                                        it holds its arena lock
//   stack_overflow_child null            a write through a null pointer

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pelu/app/stack_guard.h"

namespace {

volatile int g_sink = 0;
volatile bool g_forever = true;

// Not a tail call: the frame stays live across the recursion. The frame is small,
// so that malloc, not the next level, is the deeper call and meets the guard.
[[gnu::noinline]] int recurse(int depth, bool allocate) {
  volatile char frame[8];
  frame[0] = static_cast<char>(depth);
  if (allocate) {
    // Sizes beyond the per-thread cache take the arena lock.
    void* p = std::malloc(static_cast<std::size_t>(2048 + depth % 8192));
    g_sink = g_sink + (p != nullptr);
    std::free(p);
  }
  if (!g_forever) return frame[0];
  return recurse(depth + 1, allocate) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // No core file for the expected crash.
  struct rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  pelu::app::install_stack_overflow_handler();
  if (std::strcmp(argv[1], "overflow") == 0) return recurse(0, false);
  if (std::strcmp(argv[1], "overflow-malloc") == 0) {
    // A second thread has existed: from now on malloc locks its arenas.
    std::thread([] {}).join();
    return recurse(0, true);
  }
  if (std::strcmp(argv[1], "null") == 0) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  return 2;
}
