#pragma once
// Stand-in for NSProcessInfo's activities: beginActivityWithOptions:reason: and
// endActivity:. An activity tells the system what the program is doing; while one
// with NSActivityIdleSystemSleepDisabled runs, the computer does not go to idle
// sleep.
//
// Thread safety: both calls may be made from any thread.

#include <cstdint>
#include <string>

namespace pelu::platform {

// The option bits of an activity (NSActivityOptions), with the system's values.
using NSActivityOptions = std::uint64_t;
inline constexpr NSActivityOptions NSActivityIdleDisplaySleepDisabled = 1ull << 40;
inline constexpr NSActivityOptions NSActivityIdleSystemSleepDisabled = 1ull << 20;
inline constexpr NSActivityOptions NSActivitySuddenTerminationDisabled = 1ull << 14;
inline constexpr NSActivityOptions NSActivityAutomaticTerminationDisabled = 1ull << 15;
inline constexpr NSActivityOptions NSActivityUserInitiated =
    0x00FFFFFFull | NSActivityIdleSystemSleepDisabled;
inline constexpr NSActivityOptions NSActivityUserInitiatedAllowingIdleSystemSleep =
    NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled;
inline constexpr NSActivityOptions NSActivityBackground = 0x000000FFull;
inline constexpr NSActivityOptions NSActivityLatencyCritical = 0xFF00000000ull;

// The object that beginActivityWithOptions:reason: returns. The caller owns it and
// hands it to endActivity: exactly once; it is move-only so that the owner cannot
// end it twice by accident. An empty token (moved from) is no activity.
class ActivityToken {
 public:
  ActivityToken() = default;
  explicit ActivityToken(std::uint64_t id) : id_(id) {}
  ActivityToken(ActivityToken&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  ActivityToken& operator=(ActivityToken&& other) noexcept {
    id_ = other.id_;
    other.id_ = 0;
    return *this;
  }
  ActivityToken(const ActivityToken&) = delete;
  ActivityToken& operator=(const ActivityToken&) = delete;

  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  std::uint64_t id_ = 0;
};

class ProcessActivities {
 public:
  virtual ~ProcessActivities() = default;
  // Begins an activity; the system holds it until endActivity.
  virtual ActivityToken beginActivityWithOptions(NSActivityOptions options,
                                                 const std::string& reason) = 0;
  virtual void endActivity(ActivityToken activity) = 0;
};

}  // namespace pelu::platform
