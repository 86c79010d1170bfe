#pragma once
// The simulated system's activities: which activities run, with their options and
// reasons, and which misuses happened (an activity ended twice or one that was
// never begun, an empty token ended).
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pelu/platform/process_activities.h"

namespace pelu::platform::sim {

struct SimActivity {
  std::uint64_t id = 0;
  NSActivityOptions options = 0;
  std::string reason;
};

class SimActivities final : public ProcessActivities {
 public:
  ActivityToken beginActivityWithOptions(NSActivityOptions options,
                                         const std::string& reason) override;
  void endActivity(ActivityToken activity) override;

  // --- control side ---
  // The running activities, oldest first.
  std::vector<SimActivity> live() const;
  std::size_t begun() const;
  std::size_t ended() const;
  // endActivity calls with a token that is not running: ended before, never begun
  // or empty. The real system raises for these; the simulation counts them.
  std::size_t bad_ends() const;
  // True while a running activity prevents idle system sleep.
  bool idle_sleep_prevented() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::uint64_t next_id_ = 1;
  std::vector<SimActivity> live_;
  std::size_t begun_ = 0;
  std::size_t ended_ = 0;
  std::size_t bad_ends_ = 0;
};

}  // namespace pelu::platform::sim
