#include "pelu/shell/tray_menus/recording_calls.h"

#include <cstdio>
#include <cstdlib>

#include "pelu/shell/recording_state.h"

namespace pelu::shell {

namespace {

RecordingState& recording_state(const fw::AppHandle& app) {
  auto state = app->try_state<RecordingState>();
  if (!state) {
    std::fprintf(stderr, "RecordingState is not registered\n");
    std::abort();
  }
  return *state;
}

}  // namespace

// Until the recording guards with their dialogs exist, a running recording
// refuses the quit and the reload outright.
bool quit_guard_allows(const fw::AppHandle& app) { return !recording_state(app).is_active(); }

void reload_through_guard(const fw::AppHandle& app) {
  if (recording_state(app).is_active()) return;
  if (auto main = app->get_window("main")) (void)main->reload();
}

void stop_recording_page_unloaded(const fw::AppHandle& app) { recording_state(app).set(false); }

}  // namespace pelu::shell
