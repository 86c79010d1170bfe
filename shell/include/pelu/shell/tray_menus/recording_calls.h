#pragma once
// The recording guards and the recording stop as the menus and window events call
// them.
//
// Thread: main thread.

#include "pelu/framework/app.h"

namespace pelu::shell {

// Whether a quit may go ahead now (a running recording asks the user first).
bool quit_guard_allows(const fw::AppHandle& app);
// Reloads the main page at once when not recording; else asks first.
void reload_through_guard(const fw::AppHandle& app);
// Ends the recording because the main page is gone.
void stop_recording_page_unloaded(const fw::AppHandle& app);

}  // namespace pelu::shell
