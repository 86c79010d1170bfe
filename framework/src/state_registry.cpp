#include <cstdio>
#include <cstdlib>

#include "pelu/framework/app.h"

namespace pelu::fw {

void StateRegistry::fatal_twice(const char* type) {
  std::fprintf(stderr, "state of type %s is already managed\n", type);
  std::abort();
}

}  // namespace pelu::fw
