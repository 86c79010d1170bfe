// What each event does in each phase.
#include <utility>

#include "machine_ops.h"

namespace pelu::dictation::detail {

namespace {

// Return and paste-last do nothing while dictation is off or its page disabled.
bool keys_apply(const DictationEnv& env) {
  return env.enabled && env.page_status != PageStatus::Disabled;
}

// The reason byte of a result as a page reason; none, or a value outside the
// known reasons, reads as failed.
PageReason result_reason(std::uint8_t reason) {
  if (reason > static_cast<std::uint8_t>(PageReason::Failed)) return PageReason::Failed;
  return static_cast<PageReason>(reason);
}

// Insert the last text again, or say why that is not possible.
void insert_last(StepContext& c) {
  if (c.env.may_insert) {
    c.out.push_back(DictationAction::insert_last());
  } else {
    c.out.push_back(DictationAction::problem(ProblemReason::InsertPermission));
  }
}

void on_chord_pressed(StepContext& c) {
  if (Recording* rec = c.recording()) {
    if (is_hands_free(rec->kind)) rec->kind = RecordingKind::HandsFreeRelease;
    return;
  }
  if (c.machine.is_idle()) start_run(c, RunSource::Chord);
}

void on_interrupted(StepContext& c) {
  Recording* rec = c.recording();
  if (rec == nullptr) return;
  const TimeMs held = elapsed_ms(c.now, rec->started);
  // An early push-to-talk and an early command end the same way.
  if ((rec->kind == RecordingKind::PushToTalk && held < kPushToTalkEarlyMs) ||
      (rec->kind == RecordingKind::Command && held < kCommandInterruptMs)) {
    cancel_run(c, Notice::Hide);
  } else if (is_hands_free(rec->kind)) {
    rec->kind = RecordingKind::HandsFree;
  }
}

void on_chord_extra(StepContext& c) {
  Recording* rec = c.recording();
  if (rec == nullptr) return;
  if (rec->kind == RecordingKind::PushToTalk &&
      elapsed_ms(c.now, rec->started) < kPushToTalkEarlyMs) {
    rec->kind = RecordingKind::Command;
    if (rec->capture && rec->capturing) {
      c.out.push_back(DictationAction::notice(Notice::ListeningCommand));
    }
  } else if (is_hands_free(rec->kind)) {
    rec->kind = RecordingKind::HandsFree;
  }
}

void on_space(StepContext& c) {
  Recording* rec = c.recording();
  if (rec == nullptr) return;
  if (rec->kind == RecordingKind::PushToTalk) {
    rec->kind = RecordingKind::HandsFree;
    if (rec->capture && rec->capturing) {
      c.out.push_back(DictationAction::notice(Notice::ListeningHandsFree));
    }
  } else if (is_hands_free(rec->kind)) {
    end_hands_free(c);
  }
}

void on_return(StepContext& c) {
  if (!keys_apply(c.env)) return;
  if (c.machine.is_idle()) {
    c.out.push_back(DictationAction::notice(Notice::Hide));
  } else if (Recording* rec = c.recording()) {
    if (is_hands_free(rec->kind)) {
      rec->kind = RecordingKind::HandsFree;
    } else {
      cancel_run(c, Notice::Hide);
    }
  }
  c.out.push_back(DictationAction::toggle_editor());
}

// The record button: 1 on, 0 off; any other byte is no command of the table.
void on_record(StepContext& c, std::uint8_t on) {
  if (on == 0) {
    on_record_stop(c);
  } else if (on == 1 && c.machine.is_idle()) {
    start_run(c, RunSource::RecordButton);
  }
}

// The outcomes that a result of a waiting run can carry; another byte is none of
// them and the result is ignored.
bool known_outcome(std::uint8_t outcome) {
  return outcome <= static_cast<std::uint8_t>(Outcome::Error);
}

void on_insert_last(StepContext& c) {
  if (!keys_apply(c.env) || c.recording() != nullptr) return;
  if (c.waiting() != nullptr) cancel_run(c, Notice::Hide);
  insert_last(c);
}

void on_result(StepContext& c, const DictationEvent& event) {
  const PageReason reason = result_reason(event.a);
  if (const Recording* rec = c.recording()) {
    if (rec->run != event.id || !rec->capturing) return;
    c.machine.phase = Idle{};
    c.out.push_back(DictationAction::stop_microphone());
    c.out.push_back(DictationAction::page_reason(reason));
    c.out.push_back(DictationAction::escape_shortcut(false));
    return;
  }
  const Waiting* waiting = c.waiting();
  if (waiting == nullptr || waiting->run != event.id || !known_outcome(event.b)) return;
  const bool command_outside_editor = waiting->kind == RunKind::Command && !waiting->in_editor;
  const bool in_editor = waiting->in_editor;
  c.machine.phase = Idle{};
  const auto escape_off = DictationAction::escape_shortcut(false);
  switch (static_cast<Outcome>(event.b)) {
    case Outcome::Text:
      if (in_editor) {
        c.out.push_back(DictationAction::notice(Notice::Hide));
      } else {
        c.out.push_back(DictationAction::deliver_text());
      }
      c.out.push_back(escape_off);
      return;
    case Outcome::Answer:
    case Outcome::Search:
      if (command_outside_editor) {
        c.out.push_back(DictationAction::notice(Notice::Hide));
        c.out.push_back(escape_off);
        c.out.push_back(static_cast<Outcome>(event.b) == Outcome::Answer
                            ? DictationAction::show_answer()
                            : DictationAction::web_search());
      } else {
        c.out.push_back(DictationAction::page_reason(reason));
        c.out.push_back(escape_off);
      }
      return;
    case Outcome::Empty:
      c.out.push_back(DictationAction::notice(Notice::Empty));
      c.out.push_back(escape_off);
      return;
    case Outcome::Refused:
    case Outcome::Error:
      c.out.push_back(DictationAction::page_reason(reason));
      c.out.push_back(escape_off);
      return;
  }
}

void on_mic_failed(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec != nullptr && rec->capture && rec->capturing) {
    cancel_run(c, ProblemReason::MicrophoneFailed);
  }
}

void on_selection_unreadable(StepContext& c, std::uint32_t run) {
  const Recording* rec = c.recording();
  const Waiting* waiting = c.waiting();
  if ((rec != nullptr && rec->run == run) || (waiting != nullptr && waiting->run == run)) {
    cancel_run(c, ProblemReason::InsertFailed);
  }
}

void on_page_gone(StepContext& c) {
  if (c.machine.is_idle()) return;
  c.machine.phase = Idle{};
  c.out.push_back(DictationAction::stop_microphone());
  c.out.push_back(DictationAction::page_reason(PageReason::Offline));
  c.out.push_back(DictationAction::escape_shortcut(false));
}

void on_mute_answer(StepContext& c, const DictationEvent& event) {
  Mute& mute = c.machine.mute;
  Recording* rec = c.recording();
  if (mute.state == MuteState::None || event.id != mute.request || rec == nullptr) return;
  if (event.b != 1) {  // only 1 confirms the mute
    on_refused_mute(c, event.a);
    return;
  }
  mute.state = MuteState::Confirmed;
  mute.confirmed_at = c.now;
  if (rec->capturing) return;
  rec->capturing = true;
  c.out.push_back(DictationAction::start(rec->capture, rec->run));
  if (rec->capture) c.out.push_back(DictationAction::notice(listening_notice(rec->kind)));
}

void on_recording_listener(StepContext& c) {
  const Recording* rec = c.recording();
  if (rec == nullptr) return;
  Mute& mute = c.machine.mute;
  mute.state = MuteState::Requested;
  mute.last_sent_at = c.now;
  mute.requested_at = c.now;
  mute.request = rec->run;
  c.out.push_back(DictationAction::mute(rec->run));
}

}  // namespace

void handle_event(StepContext& c, const DictationEvent& event) {
  if (event.tag == EventTag::Tick) return;
  // Any event but the tick ends the hold that a deferred refusal belongs to.
  const std::optional<Deferred> deferred = std::exchange(c.machine.deferred, std::nullopt);
  switch (event.tag) {
    case EventTag::ChordPressed:
      on_chord_pressed(c);
      return;
    case EventTag::ChordReleased:
      if (deferred) {
        if (elapsed_ms(c.now, deferred->at) >= kDeferredShowMs) {
          c.out.push_back(DictationAction::problem(deferred->reason));
        }
        return;
      }
      on_chord_released(c);
      return;
    case EventTag::Interrupted:
      on_interrupted(c);
      return;
    case EventTag::ChordExtra:
      on_chord_extra(c);
      return;
    case EventTag::Space:
      on_space(c);
      return;
    case EventTag::Return:
      on_return(c);
      return;
    case EventTag::Escape:
      cancel_run(c, Notice::Cancelled);
      return;
    case EventTag::Record:
      on_record(c, event.a);
      return;
    case EventTag::InsertLast:
      on_insert_last(c);
      return;
    case EventTag::Result:
      on_result(c, event);
      return;
    case EventTag::MicFailed:
      on_mic_failed(c);
      return;
    case EventTag::SelectionUnreadable:
      on_selection_unreadable(c, event.id);
      return;
    case EventTag::PageGone:
      on_page_gone(c);
      return;
    case EventTag::MuteAnswer:
      on_mute_answer(c, event);
      return;
    case EventTag::RecordingListener:
      on_recording_listener(c);
      return;
    case EventTag::Stop:
      cancel_run(c, Notice::Hide);
      return;
    case EventTag::Tick:
      return;
  }
}

}  // namespace pelu::dictation::detail
