#pragma once
// The dictation editor window's state, shared by the dictation supervisor, the
// editor window code and the window-event handler: the application that was
// frontmost before the editor opened, and whether the editor has the focus.
//
// Thread: any; `return_app` under its own lock, `focused` atomic.

#include <atomic>
#include <mutex>
#include <optional>

namespace pelu::shell {

struct EditorState {
  std::mutex mutex;              // guards return_app
  std::optional<int> return_app;  // process id; none when this program was frontmost
  std::atomic<bool> focused{false};
};

}  // namespace pelu::shell
