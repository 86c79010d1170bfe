#pragma once
// The record that the dictation supervisor shares with the rest of the program:
// the switches and flags, the last dictated text, the restore record and the
// editor window's state. Made once at setup and held by shared owners.
//
// Thread: the flags are atomics, read and written from any thread without a
// lock. `last_text`, `restore` and `EditorState::return_app` each have their own
// lock, held only for one copy or wipe. Lock order: `restore` before `last_text`;
// no path takes them the other way round. Releasing the record wipes the last
// text and both texts of the restore record.

#include <pelu/dictation/dictation_types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pelu/shell/dictation/insert_request.h"
#include "pelu/shell/dictation/secret_text.h"

namespace pelu::dictation {

// A value that is reached only under its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Calls f with the value while holding the lock, and returns what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;  // guards value_
  T value_{};
};

// The dictation editor window's state, shared by the supervisor, the editor
// window code and the window-event handler.
struct EditorState {
  // The application that was frontmost before the editor opened; none when that
  // was this program.
  Guarded<std::optional<std::int32_t>> return_app;
  // The editor window has the focus; written by the window-event handler.
  std::atomic<bool> focused{false};
};

// An EditorState with no process id and `focused` false.
std::shared_ptr<EditorState> new_dictation_slot();

struct DictationShared {
  DictationShared() = default;
  DictationShared(const DictationShared&) = delete;
  DictationShared& operator=(const DictationShared&) = delete;
  // Wipes the last text and the restore record.
  ~DictationShared();

  std::shared_ptr<EditorState> editor = new_dictation_slot();
  // The last dictated text, inserted again on request. Written by the supervisor,
  // read by the insert worker.
  Guarded<HeldText> last_text;
  // What the restore shortcut needs; written by the insert worker, wiped by the
  // supervisor (switch-off) and the exit path.
  Guarded<RestoreRecord> restore;

  std::atomic<bool> enabled{false};    // dictation switched on
  std::atomic<bool> chosen{false};     // the user has made a choice
  std::atomic<bool> available{false};  // the dictation page reported itself ready
  std::atomic<bool> armed{false};      // dictation can be started now
  // The dictation page's last status (a PageStatus byte; a value above 3 reads as
  // offline).
  std::atomic<std::uint8_t> page_status{static_cast<std::uint8_t>(PageStatus::Offline)};
  // The main window has been to the identity server since the last page load at
  // the server; read and cleared in one swap.
  std::atomic<bool> login_round_trip{false};
  // The program ends; the key watcher stops.
  std::atomic<bool> shutting_down{false};
};

}  // namespace pelu::dictation
