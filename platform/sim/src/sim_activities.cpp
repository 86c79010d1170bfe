/*
 * Keeps a mutex-guarded list of activities that have begun and not ended, with running totals.
 * Each begin hands out a new id in a token, and ending with that token removes the entry.
 */
#include "pelu/platform/sim/sim_activities.h"

#include <algorithm>

namespace pelu::platform::sim {

ActivityToken SimActivities::beginActivityWithOptions(NSActivityOptions options,
                                                      const std::string& reason) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  live_.push_back({id, options, reason});
  ++begun_;
  return ActivityToken(id);
}

void SimActivities::endActivity(ActivityToken activity) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(live_.begin(), live_.end(),
                         [&](const SimActivity& a) { return a.id == activity.id(); });
  // An empty token, an unknown id or a second end of the same activity counts as a bad end and
  // leaves live_ unchanged.
  if (!activity || it == live_.end()) {
    ++bad_ends_;
    return;
  }
  live_.erase(it);
  ++ended_;
}

std::vector<SimActivity> SimActivities::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t SimActivities::begun() const {
  std::lock_guard lock(mutex_);
  return begun_;
}

std::size_t SimActivities::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t SimActivities::bad_ends() const {
  std::lock_guard lock(mutex_);
  return bad_ends_;
}

bool SimActivities::idle_sleep_prevented() const {
  std::lock_guard lock(mutex_);
  // One live activity with the flag is enough.
  return std::any_of(live_.begin(), live_.end(), [](const SimActivity& a) {
    return (a.options & NSActivityIdleSystemSleepDisabled) != 0;
  });
}

}  // namespace pelu::platform::sim
