#pragma once
// Whether the main page records a conversation, and the keep-awake activity that
// runs exactly while it does.

#include <atomic>
#include <mutex>
#include <optional>

#include "pelu/platform/process_activities.h"

namespace pelu::shell {

// The options of the keep-awake activity: user-initiated and latency-critical, so
// that idle system sleep is prevented (display sleep is not).
inline constexpr platform::NSActivityOptions kKeepAwakeOptions =
    platform::NSActivityUserInitiated | platform::NSActivityLatencyCritical;
inline constexpr const char* kKeepAwakeReason = "Pelu-Med: Aufnahme läuft";

// Ends the activity and logs "keep-awake off"; nothing for none.
void end_keep_awake(platform::ProcessActivities& activities,
                    std::optional<platform::ActivityToken> token);

// The managed recording state, registered once by the run function.
//
// Thread: any. The flag and the activity token are read and written under the
// lock, which is held only for the read or the update (the activity calls are
// made while it is held); the two dialog flags are atomics outside the lock.
class RecordingState {
 public:
  // The activity service must outlive the state. Without one (tests of other
  // areas) the flag works alone and no activity is begun; the program always hands
  // in the system's.
  explicit RecordingState(platform::ProcessActivities* activities = nullptr);
  // Ends a running activity.
  ~RecordingState();
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  // The flag, read under the lock.
  bool is_active() const;
  // Sets the flag, begins the keep-awake activity when it becomes true and ends it
  // when it becomes false; returns whether the flag changed.
  bool set(bool active);

  // The user has confirmed quitting while recording; stays set once set.
  std::atomic<bool> quit_confirmed{false};
  // A recording confirmation dialog (quit or reload) is on screen.
  std::atomic<bool> prompt_open{false};

 private:
  platform::ProcessActivities* const activities_;
  mutable std::mutex mutex_;  // guards active_, keep_awake_
  bool active_ = false;
  std::optional<platform::ActivityToken> keep_awake_;
};

}  // namespace pelu::shell
