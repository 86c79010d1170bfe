#include <cstdio>
#include <cstdlib>

#include "pelu/framework/app.h"

namespace pelu::fw {

void StateRegistry::fatal_twice(const char* type) {
  std::fprintf(stderr, "state of type %s is already managed\n", type);
  std::abort();
}

void StateRegistry::release_all() {
  for (;;) {
    std::shared_ptr<void> last;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      if (states_.empty()) return;
      last = std::move(states_.back().second);
      states_.pop_back();
    }
    // Destroyed outside the lock: a state's destructor may look up other states.
    last.reset();
  }
}

}  // namespace pelu::fw
