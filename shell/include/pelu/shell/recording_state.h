#pragma once
// Whether the main page records a conversation.

#include <atomic>
#include <mutex>

namespace pelu::shell {

// The managed recording state, registered once by the run function.
//
// Thread: any. The flag is read and written under the lock, which is held only for
// the read or the update; the two dialog flags are atomics outside the lock.
class RecordingState {
 public:
  // The flag, read under the lock.
  bool is_active() const;
  // Sets the flag; returns whether it changed.
  bool set(bool active);

  // The user has confirmed quitting while recording; stays set once set.
  std::atomic<bool> quit_confirmed{false};
  // A recording confirmation dialog (quit or reload) is on screen.
  std::atomic<bool> prompt_open{false};

 private:
  mutable std::mutex mutex_;  // guards active_
  bool active_ = false;
};

}  // namespace pelu::shell
