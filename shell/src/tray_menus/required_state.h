#pragma once
// A managed state that must exist where it is used: its absence is a programming
// error that ends the program.

#include <cstdio>
#include <cstdlib>

#include "pelu/framework/app.h"

namespace pelu::shell {

template <class T>
T& required_state(fw::App& app, const char* name) {
  auto state = app.try_state<T>();
  if (!state) {
    std::fprintf(stderr, "%s is not registered\n", name);
    std::abort();
  }
  return *state;
}

}  // namespace pelu::shell
