/*
 * Blocks the calling thread for at least the duration it is given.
 */
#include "pelu/dictation/platform/insert_clock.h"

#include <thread>

namespace pelu::dictation {

void SteadyInsertClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace pelu::dictation
