#pragma once
// Whether the main page itself uses the microphone, for the call watcher: a
// WebKit process that records may be the program's own web view.

#include <atomic>
#include <memory>

#include "pelu/framework/window.h"

namespace pelu::shell {

// Sets the cell to whether the window's web view captures the microphone (active
// or muted both count), false when the web view cannot tell; leaves it unchanged
// when the window has no web view any more. Main thread.
void probe_page_microphone(const std::shared_ptr<std::atomic<bool>>& page_mic_active,
                           fw::Window& main);

}  // namespace pelu::shell
