#pragma once
// Helpers that the supervisor's and the executor's sources share.

#include <pelu/dictation/dictation_env.h>
#include <pelu/dictation/dictation_event.h>

#include <cstdint>
#include <optional>

#include "pelu/shell/dictation/supervisor_state.h"

namespace pelu::dictation::detail {

// The active run (recording or waiting) and whether it takes place in the editor.
struct ActiveRun {
  std::uint32_t run = 0;
  bool in_editor = false;
  bool waiting = false;
  RunKind waiting_kind = RunKind::PushToTalk;
};
std::optional<ActiveRun> active_run(const DictationMachine& machine);

// Milliseconds from `since` to `until`, 0 when `until` is earlier.
std::uint64_t elapsed_between(SteadyTime since, SteadyTime until);

// One machine step with a given snapshot; returns the actions without running
// them. A tick while idle gives none.
ActionList machine_step(SupervisorState& state, const DictationEvent& event, SteadyTime instant,
                        const DictationEnv& env);

}  // namespace pelu::dictation::detail
