// The step and its stages around the event: run limits, mute checks, the mute
// keep-alive and the mute release.
#include <pelu/dictation/dictation_machine.h>

#include "machine_ops.h"

namespace pelu::dictation {

ActionList DictationMachine::step(const DictationEvent& event, TimeMs now,
                                  const DictationEnv& env) {
  owner_thread.check();
  ActionList out;
  detail::StepContext c{*this, now, env, out};
  detail::check_run_limits(c);
  detail::check_mute(c);
  detail::handle_event(c, event);
  detail::keep_mute_alive(c);
  detail::release_mute(c);
  return out;
}

namespace detail {

namespace {

TimeMs recording_limit_ms(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::HandsFree:
    case RecordingKind::HandsFreeRelease:
      return kHandsFreeLimitMs;
    case RecordingKind::PushToTalk:
    case RecordingKind::Command:
      break;
  }
  return kPushToTalkLimitMs;
}

RunKind run_kind_of(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::HandsFree:
    case RecordingKind::HandsFreeRelease:
      return RunKind::HandsFree;
    case RecordingKind::Command:
      return RunKind::Command;
    case RecordingKind::PushToTalk:
      break;
  }
  return RunKind::PushToTalk;
}

// Editor runs and hands-free runs share the longer wait; outside the editor a
// push-to-talk run waits least and a command run (transcription plus the
// assistant's work) most.
TimeMs result_wait_ms(const Waiting& waiting) {
  if (waiting.in_editor) return kOtherResultWaitMs;
  switch (waiting.kind) {
    case RunKind::PushToTalk:
      return kPushToTalkResultWaitMs;
    case RunKind::Command:
      return kCommandResultWaitMs;
    case RunKind::HandsFree:
      break;
  }
  return kOtherResultWaitMs;
}

}  // namespace

void check_run_limits(StepContext& c) {
  if (const Recording* rec = c.recording()) {
    if (elapsed_ms(c.now, rec->started) > recording_limit_ms(rec->kind)) {
      finish_run(c, run_kind_of(rec->kind));
    }
  } else if (const Waiting* waiting = c.waiting()) {
    if (elapsed_ms(c.now, waiting->finished) > result_wait_ms(*waiting)) {
      cancel_run(c, PageReason::Timeout);
    }
  }
}

void check_mute(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec == nullptr) return;
  if (!rec->capturing) {
    if (elapsed_ms(c.now, rec->started) > kMuteConfirmMs) {
      cancel_run(c, ProblemReason::RecordingMuteFailed);
    }
    return;
  }
  if (!c.env.recording_active) return;
  const Mute& mute = c.machine.mute;
  if (mute.state == MuteState::None) {
    cancel_run(c, ProblemReason::RecordingActive);
    return;
  }
  const TimeMs reference =
      mute.state == MuteState::Confirmed ? mute.confirmed_at : mute.requested_at;
  if (elapsed_ms(c.now, reference) > kMuteLeaseMs) {
    cancel_run(c, ProblemReason::RecordingMuteLost);
  }
}

void keep_mute_alive(StepContext& c) {
  const Recording* rec = c.recording();
  Mute& mute = c.machine.mute;
  if (rec == nullptr || !rec->capturing || mute.state == MuteState::None) return;
  if (elapsed_ms(c.now, mute.last_sent_at) >= kMuteResendMs) {
    mute.last_sent_at = c.now;
    c.out.push_back(DictationAction::mute(mute.request));
  }
}

void release_mute(StepContext& c) {
  Mute& mute = c.machine.mute;
  if (mute.state == MuteState::None) return;
  const Recording* rec = c.recording();
  if (rec != nullptr && mute.request == rec->run) return;
  mute.state = MuteState::None;
  c.out.push_back(DictationAction::unmute(mute.request));
}

}  // namespace detail
}  // namespace pelu::dictation
