// Starting, finishing and cancelling runs, and the rules of the chord release,
// the record-button stop and a refused mute.
#include <optional>

#include "machine_ops.h"

namespace pelu::dictation::detail {

namespace {

// Why a run may not start, in the order the reasons are tested.
std::optional<ProblemReason> start_refusal(const DictationEnv& env) {
  if (env.recording_active && !env.recording_listener) return ProblemReason::RecordingActive;
  if (!env.in_editor && !env.may_insert) return ProblemReason::InsertPermission;
  if (env.mic_denied) return ProblemReason::MicrophonePermission;
  return std::nullopt;
}

}  // namespace

Notice listening_notice(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::PushToTalk:
      return Notice::Listening;
    case RecordingKind::Command:
      return Notice::ListeningCommand;
    case RecordingKind::HandsFree:
    case RecordingKind::HandsFreeRelease:
      break;
  }
  return Notice::ListeningHandsFree;
}

void start_run(StepContext& c, RunSource source) {
  const DictationEnv& env = c.env;
  if (!env.enabled || !env.page_present || env.page_status == PageStatus::Disabled) return;

  if (const auto refusal = start_refusal(env)) {
    // A chord press without a stored choice may be an accident (the user does not
    // know the chord yet): its refusal shows only when the chord was held a while.
    if (source == RunSource::RecordButton || env.chosen) {
      c.out.push_back(DictationAction::problem(*refusal));
    } else {
      c.machine.deferred = Deferred{*refusal, c.now};
    }
    return;
  }

  const std::uint32_t run = ++c.machine.run_counter;
  release_mute(c);
  const bool ready = env.page_status == PageStatus::Ready;
  bool wait_for_mute = false;
  if (ready && env.recording_listener) {
    Mute& mute = c.machine.mute;
    mute.state = MuteState::Requested;
    mute.last_sent_at = c.now;
    mute.requested_at = c.now;
    mute.request = run;
    c.out.push_back(DictationAction::mute(run));
    wait_for_mute = env.recording_active;
  }

  const RecordingKind kind =
      source == RunSource::RecordButton ? RecordingKind::HandsFree : RecordingKind::PushToTalk;
  c.machine.phase = Recording{kind, ready, env.in_editor, !wait_for_mute, run, c.now};
  if (wait_for_mute) {
    c.out.push_back(DictationAction::escape_shortcut(true));
    return;
  }
  c.out.push_back(DictationAction::start(ready, run));
  c.out.push_back(DictationAction::escape_shortcut(true));
  if (ready) c.out.push_back(DictationAction::notice(listening_notice(kind)));
}

void finish_run(StepContext& c, RunKind kind) {
  const Recording* rec = c.recording();
  if (rec == nullptr) return;
  if (!rec->capturing) {
    cancel_run(c, ProblemReason::RecordingMuteFailed);
    return;
  }
  const std::uint32_t run = rec->run;
  const bool in_editor = rec->in_editor;
  c.machine.phase = Waiting{kind, in_editor, run, c.now};
  c.out.push_back(DictationAction::stop(kind, run));
  if (kind == RunKind::Command && !in_editor) {
    c.out.push_back(DictationAction::read_selection(run));
    c.out.push_back(DictationAction::notice(Notice::Working));
  } else {
    c.out.push_back(DictationAction::notice(Notice::Transcribing));
  }
}

void cancel_run(StepContext& c, Notice type, std::uint8_t argument) {
  bool page_knows_run = false;
  std::uint32_t run = 0;
  if (const Recording* rec = c.recording()) {
    page_knows_run = rec->capturing;
    run = rec->run;
  } else if (const Waiting* waiting = c.waiting()) {
    page_knows_run = true;
    run = waiting->run;
  } else {
    return;
  }
  c.machine.phase = Idle{};
  if (page_knows_run) c.out.push_back(DictationAction::cancel(run));
  c.out.push_back(DictationAction::notice(type, argument));
  c.out.push_back(DictationAction::escape_shortcut(false));
}

void cancel_run(StepContext& c, ProblemReason reason) {
  cancel_run(c, Notice::ProblemReason, static_cast<std::uint8_t>(reason));
}

void cancel_run(StepContext& c, PageReason reason) {
  cancel_run(c, Notice::PageReason, static_cast<std::uint8_t>(reason));
}

void end_hands_free(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec == nullptr) return;
  if (elapsed_ms(c.now, rec->started) >= kHandsFreeMinimumMs) {
    finish_run(c, RunKind::HandsFree);
  } else {
    cancel_run(c, Notice::Cancelled);
  }
}

void on_chord_released(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec == nullptr) return;
  switch (rec->kind) {
    case RecordingKind::PushToTalk:
    case RecordingKind::Command:
      if (elapsed_ms(c.now, rec->started) < kShortPressMs) {
        cancel_run(c, Notice::Hide);
      } else {
        finish_run(c, rec->kind == RecordingKind::Command ? RunKind::Command : RunKind::PushToTalk);
      }
      return;
    case RecordingKind::HandsFreeRelease:
      end_hands_free(c);
      return;
    case RecordingKind::HandsFree:
      return;
  }
}

void on_record_stop(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec == nullptr || !rec->in_editor) return;
  if (is_hands_free(rec->kind)) {
    end_hands_free(c);
  } else {
    finish_run(c, rec->kind == RecordingKind::Command ? RunKind::Command : RunKind::PushToTalk);
  }
}

void on_refused_mute(StepContext& c, std::uint8_t refusal) {
  Recording* rec = c.recording();
  if (rec == nullptr) return;
  ProblemReason reason = ProblemReason::RecordingMuteFailed;
  if (refusal == static_cast<std::uint8_t>(Refusal::InRoom)) {
    reason = ProblemReason::RecordingInRoom;
  } else if (rec->capturing) {
    reason = ProblemReason::RecordingMuteLost;
  }
  if (rec->capturing || rec->kind != RecordingKind::PushToTalk || c.env.chosen) {
    cancel_run(c, reason);
    return;
  }
  // A push-to-talk press that never started, by a user without a stored choice:
  // treated like a refused start, shown only when the chord is held long enough.
  c.machine.deferred = Deferred{reason, rec->started};
  c.machine.phase = Idle{};
  c.out.push_back(DictationAction::escape_shortcut(false));
}

}  // namespace pelu::dictation::detail
