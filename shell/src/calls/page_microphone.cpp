/*
 * Refreshes the shared microphone flag from the main window's capture state.
 */
#include "pelu/shell/calls/page_microphone.h"

namespace pelu::shell {

void probe_page_microphone(const std::shared_ptr<std::atomic<bool>>& page_mic_active,
                           fw::Window& main) {
  auto state = main.microphone_capture_state();
  // A failed query keeps the previous value; an empty state stores false.
  if (!state || !page_mic_active) return;
  page_mic_active->store(state->has_value() && **state != fw::MediaCaptureState::None);
}

}  // namespace pelu::shell
