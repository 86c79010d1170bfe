#include "pelu/shell/recording_state.h"

namespace pelu::shell {

bool RecordingState::is_active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool RecordingState::set(bool active) {
  std::lock_guard lock(mutex_);
  if (active_ == active) return false;
  active_ = active;
  return true;
}

}  // namespace pelu::shell
