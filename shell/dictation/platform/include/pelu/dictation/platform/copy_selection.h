#pragma once
// Reading the frontmost application's selection with a synthetic Command+C, for
// elements whose selection the Accessibility interface does not give.
//
// The user's pasteboard is put back afterwards. An application that has not
// answered after 400 ms gives an empty selection; since it may still answer
// later, the LateCopyGuard keeps the user's pasteboard until then: the first
// change that arrives after the Command+C within five seconds is that late copy
// and is undone. Any further change (the user copying something) stays.
//
// Thread: the insert worker's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pelu/dictation/platform/pasteboard_paste.h"

namespace pelu::dictation {

inline constexpr std::chrono::milliseconds kCopyPoll{5};
inline constexpr std::chrono::milliseconds kCopyWait{400};
inline constexpr std::chrono::milliseconds kCopySettle{20};
inline constexpr std::chrono::milliseconds kLateCopyGuard{5000};

class LateCopyGuard {
 public:
  LateCopyGuard() = default;
  LateCopyGuard(const LateCopyGuard&) = delete;
  LateCopyGuard& operator=(const LateCopyGuard&) = delete;
  ~LateCopyGuard() { disarm(); }

  // Keeps the user's pasteboard (`snapshot`, taken at change count `count`) until
  // `until`. A guard that was armed before is checked first.
  void arm(platform::NSPasteboard& pasteboard, PasteboardSnapshot snapshot, std::int64_t count,
           InsertInstant until, InsertInstant now);
  bool armed() const { return armed_; }
  InsertInstant until() const { return until_; }
  // When the pasteboard changed exactly once since the noted count, that change is
  // the late copy: the snapshot is put back. A guard past its time, or whose
  // pasteboard changed more than once, ends without touching the pasteboard. True
  // when it put the snapshot back.
  bool check(platform::NSPasteboard& pasteboard, InsertInstant now);
  void disarm();

 private:
  bool armed_ = false;
  PasteboardSnapshot snapshot_;
  std::int64_t count_ = 0;
  InsertInstant until_{};
};

// Copies the selection of the frontmost application: the copied text, empty when
// nothing (or a file) was copied, when the key events could not be posted or when
// the application did not answer in time (the guard then watches for its answer).
std::string copy_selection(PasteServices& services, LateCopyGuard& guard);

}  // namespace pelu::dictation
