#pragma once
// The machine's building blocks, shared by the files that implement the step.
// Each appends its actions to the step's list in the order it issues them.

#include <pelu/dictation/dictation_machine.h>

#include <cstdint>
#include <variant>

namespace pelu::dictation::detail {

// Everything one step works on.
struct StepContext {
  DictationMachine& machine;
  TimeMs now;
  const DictationEnv& env;
  ActionList& out;

  Recording* recording() { return std::get_if<Recording>(&machine.phase); }
  Waiting* waiting() { return std::get_if<Waiting>(&machine.phase); }
};

// Where a run was started from; the numbers are the ones the run carries.
enum class RunSource : std::uint8_t { RecordButton = 0, Chord = 2 };

// The five stages of a step, in the order step runs them.
void check_run_limits(StepContext& c);
void check_mute(StepContext& c);
void handle_event(StepContext& c, const DictationEvent& event);
void keep_mute_alive(StepContext& c);
void release_mute(StepContext& c);

// Run control.
void start_run(StepContext& c, RunSource source);
void finish_run(StepContext& c, RunKind kind);
void cancel_run(StepContext& c, Notice type, std::uint8_t argument = 0);
void cancel_run(StepContext& c, ProblemReason reason);
void cancel_run(StepContext& c, PageReason reason);
void end_hands_free(StepContext& c);
void on_chord_released(StepContext& c);
void on_record_stop(StepContext& c);
void on_refused_mute(StepContext& c, std::uint8_t refusal);

inline bool is_hands_free(RecordingKind kind) {
  return kind == RecordingKind::HandsFree || kind == RecordingKind::HandsFreeRelease;
}

// The notice that tells the user a run of this kind listens.
Notice listening_notice(RecordingKind kind);

}  // namespace pelu::dictation::detail
