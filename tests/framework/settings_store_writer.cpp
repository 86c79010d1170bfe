// Helper process of the settings store tests: opens the store at the given path
// and saves it over and over, each round with a new value, writing one byte to
// standard output after every save. The test kills it at a moment of its choice.
//
//   settings_store_writer <path>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pelu/framework/file_settings_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = pelu::fw::FileSettingsStore::open(argv[1], std::chrono::hours(1));
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  // A value of a few hundred kilobytes, so that a kill often lands inside a write.
  const std::string filler(std::size_t{256} * 1024, 'x');
  for (long round = 1;; ++round) {
    (*store)->set("round", round);
    (*store)->set("filler", filler + std::to_string(round));
    if (auto saved = (*store)->save(); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    char tick = 's';
    if (::write(1, &tick, 1) != 1) return 1;
  }
}
