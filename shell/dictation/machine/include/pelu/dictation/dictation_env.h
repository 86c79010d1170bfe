#pragma once
// The snapshot of the world that one machine step sees, and how it is built from
// the values the supervisor reads before every step. Plain values; the supervisor
// thread builds them before each step.

#include <pelu/dictation/dictation_types.h>

#include <cstdint>
#include <optional>

namespace pelu::dictation {

struct DictationEnv {
  bool enabled = false;             // dictation is switched on
  bool chosen = false;              // the user has a stored dictation choice
  bool page_present = false;        // a page listens (dictation page, or a ready editor page)
  bool recording_active = false;    // the main page records
  bool recording_listener = false;  // the main page has registered its recording listener
  bool may_insert = false;          // text may be inserted into other applications
  bool mic_denied = false;          // the microphone authorisation is denied or restricted
  bool in_editor = false;           // the focused editor page is ready and takes the run
  PageStatus page_status = PageStatus::Offline;  // status of the listening page

  friend constexpr bool operator==(const DictationEnv&, const DictationEnv&) = default;
};

static_assert(sizeof(DictationEnv) == 9, "one byte per field");

// The values snapshot_env reads; the supervisor fills them from the shared
// dictation state, the recording state and the permission queries.
struct EnvSources {
  bool enabled = false;
  bool chosen = false;
  bool dictation_page_listening = false;      // the dictation page's channel exists
  std::uint8_t page_status = 2;               // the dictation page's stored status byte
  bool editor_focused = false;                // the editor window has the focus
  std::optional<std::uint8_t> editor_status;  // the editor page's status; none without one
  bool recording_active = false;
  bool recording_listener = false;
  bool accessibility_trusted = false;  // the accessibility trust query
  bool post_event_access = false;      // the event-posting access query
  bool mic_denied = false;
};

// A stored page status byte as a PageStatus: any value above Disabled reads as
// Offline.
constexpr PageStatus page_status_from_byte(std::uint8_t status) {
  return status > static_cast<std::uint8_t>(PageStatus::Disabled) ? PageStatus::Offline
                                                                  : static_cast<PageStatus>(status);
}

// A focused editor whose page reported ready takes the run: it counts as the
// listening page, ready. Otherwise the dictation page's channel and status count.
constexpr DictationEnv snapshot_env(const EnvSources& sources) {
  DictationEnv env;
  env.enabled = sources.enabled;
  env.chosen = sources.chosen;
  env.recording_active = sources.recording_active;
  env.recording_listener = sources.recording_listener;
  env.may_insert = sources.accessibility_trusted || sources.post_event_access;
  env.mic_denied = sources.mic_denied;
  const bool editor_ready = sources.editor_focused &&
                            sources.editor_status == static_cast<std::uint8_t>(PageStatus::Ready);
  if (editor_ready) {
    env.in_editor = true;
    env.page_present = true;
    env.page_status = PageStatus::Ready;
  } else {
    env.in_editor = false;
    env.page_present = sources.dictation_page_listening;
    env.page_status = page_status_from_byte(sources.page_status);
  }
  return env;
}

}  // namespace pelu::dictation
