#include "pelu/shell/recording/recording_state.h"

#include <utility>

#include "pelu/log/log.h"

namespace pelu::shell {

namespace {
constexpr std::string_view kKeepAwakeTarget = "pelu_med_desktop_lib::recording_state::keep_awake";
}  // namespace

void end_keep_awake(platform::ProcessActivities& activities,
                    std::optional<platform::ActivityToken> token) {
  if (!token) return;
  activities.endActivity(std::move(*token));
  log::info(kKeepAwakeTarget, "keep-awake off");
}

RecordingState::RecordingState(platform::ProcessActivities* activities) : activities_(activities) {}

RecordingState::~RecordingState() {
  std::lock_guard lock(mutex_);
  if (activities_) end_keep_awake(*activities_, std::exchange(keep_awake_, std::nullopt));
}

bool RecordingState::is_active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool RecordingState::set(bool active) {
  std::lock_guard lock(mutex_);
  if (active_ == active) return false;
  active_ = active;
  if (!activities_) return true;
  std::optional<platform::ActivityToken> token;
  if (active) {
    token = activities_->beginActivityWithOptions(kKeepAwakeOptions, kKeepAwakeReason);
    log::info(kKeepAwakeTarget, "keep-awake on");
  }
  // When the flag became true there is no earlier token, so nothing ends here.
  end_keep_awake(*activities_, std::exchange(keep_awake_, std::move(token)));
  return true;
}

}  // namespace pelu::shell
