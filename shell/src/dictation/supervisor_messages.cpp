// The supervisor's handling of each DictationMsg.

#include <pelu/dictation/dictation_env.h>

#include <algorithm>
#include <variant>

#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_executor.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "supervisor_internal.h"

namespace pelu::dictation {

namespace {

using detail::active_run;

// Inherits from the lambdas it is built with and merges their call operators into one overload
// set, so std::visit picks a handler by the message's type. There is no catch-all handler, so a
// message type that no lambda accepts stops the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Stamps the event with the state's own clock. Key events do not go through here, because they
// carry the time at which they happened.
void step_now(SupervisorState& state, const DictationEvent& event) {
  dictation_step(state, event, state.now());
}

// With no active run this is false, so callers treat "no run" the same as "a run outside the
// editor".
bool run_in_editor_active(const SupervisorState& state) {
  auto run = active_run(state.machine);
  return run && run->in_editor;
}

// The channel a sink's report names, when it is not the page's current channel.
bool names_other_channel(const std::optional<std::uint64_t>& named, const PageChannel* current) {
  // A report that names no channel is taken to concern the current one.
  if (!named) return false;
  // A named channel is also stale when the page has no channel at all. With generation 4 current,
  // a report naming 3 gives true and one naming 4 gives false.
  return current == nullptr || current->generation != *named;
}

// Ends the active run only if it belongs to the editor; a run started elsewhere goes on when the
// editor closes. The machine is stepped while the editor channel is still in place, and the
// channel is dropped afterwards.
void editor_page_gone(SupervisorState& state) {
  if (run_in_editor_active(state)) step_now(state, DictationEvent::page_gone());
  if (state.editor_page) {
    state.editor_page.reset();
    log::info(kDictationTarget, "dictation: editor page gone");
  }
}

// The counterpart of editor_page_gone: a run inside the editor does not depend on the dictation
// page and is left alone. With no run at all the machine still gets the event.
void dictation_page_gone(SupervisorState& state) {
  if (!run_in_editor_active(state)) step_now(state, DictationEvent::page_gone());
}

// One counter numbers the channels of both pages, so a late report from a replaced channel can't
// match its successor.
PageChannel adopt(SupervisorState& state, fw::Channel channel) {
  return PageChannel{std::move(channel), ++state.channel_generations};
}

DictationEvent key_event(KeyKind kind) {
  switch (kind) {
    case KeyKind::ChordDown:
      return DictationEvent::chord_pressed();
    case KeyKind::ChordUp:
      return DictationEvent::chord_released();
    case KeyKind::ChordExtra:
      return DictationEvent::chord_extra();
    case KeyKind::Interrupted:
      return DictationEvent::interrupted();
    case KeyKind::EscapeKey:
      return DictationEvent::escape();
    case KeyKind::SpaceKey:
      return DictationEvent::space();
    case KeyKind::ReturnKey:
      return DictationEvent::return_key();
  }
  // Reached only by a value outside the enumerators above, which then counts as a plain tick.
  return DictationEvent::tick();
}

// Serves both pages. The editor's status stays on its own channel record, while the dictation
// page's status goes into the shared atomics and decides whether dictation is armed.
void handle_status(SupervisorState& state, msg::Status& status) {
  const auto byte = static_cast<std::uint8_t>(status.status);
  if (status.editor) {
    // Both pages supply the texts, and the latest report replaces the earlier ones.
    state.texts = std::move(status.texts);
    if (state.editor_page) {
      state.editor_page->status = byte;
      // The status byte is stored before the flush, so the queue is handled with the editor
      // already marked Ready.
      if (status.status == PageStatus::Ready) flush_editor_queue(state);
    }
    return;
  }
  const PageStatus before = page_status_from_byte(state.shared->page_status.load());
  if (before != status.status) {
    log::info(kDictationTarget, "dictation: page status={}", page_status_name(status.status));
  }
  state.shared->page_status.store(byte);
  state.texts = std::move(status.texts);
  // Only Ready and Disabled change the available flag here. A page that reports Offline after
  // Ready leaves it true.
  if (status.status == PageStatus::Ready) {
    state.shared->available.store(true);
  } else if (status.status == PageStatus::Disabled) {
    state.shared->available.store(false);
    // The run is stopped before its windows are closed.
    step_now(state, DictationEvent::stop());
    close_page_windows(state);
  }
  // Runs for any status of the dictation page, since both the status and the available flag feed
  // the armed condition.
  update_armed(state);
}

// Takes a page result through the machine and then places the text. The machine decides whether
// the text is delivered; this method decides where: the app in front, the document the selection
// came from, or the editor.
void handle_result(SupervisorState& state, msg::Result& result) {
  // 1. The outcome as the machine sees it.
  Outcome outcome = result.outcome;
  // Corrects outcomes that lack their content. Text or Answer with an empty text becomes Empty,
  // and Search without a text or an engine becomes Error, so the machine sees Search only when
  // both are present.
  if ((outcome == Outcome::Text || outcome == Outcome::Answer) && result.text.empty()) {
    outcome = Outcome::Empty;
  } else if (outcome == Outcome::Search && (result.text.empty() || !result.engine)) {
    outcome = Outcome::Error;
  }
  // 2.
  state.model = std::move(result.model);
  state.engine = result.engine;
  // Kept until the insertion reports back, when handle_inserted chooses the notice from it.
  state.cleanup_failed = result.cleanup_failed;
  // 3.
  std::optional<SupervisorState::RunInstant> stopped;
  // Only the result of the same run takes the stop instant. A late result of run 4 leaves the
  // record of run 5 in place.
  if (state.stop_record && state.stop_record->run == result.run) {
    stopped = state.stop_record;
    state.stop_record.reset();
  }
  const SteadyTime now = state.now();
  // 4.
  const auto before = active_run(state.machine);
  if (before && before->run == result.run) {
    // The text itself is not logged, only its length. A time of 0 can mean that no stop instant
    // was recorded for this run.
    log::info(kDictationTarget, "dictation: run={} outcome={} chars={} answer_ms={}", result.run,
              outcome_name(outcome), result.text.chars(),
              stopped ? detail::elapsed_between(stopped->at, now) : 0);
  }
  // 5.
  const std::uint8_t reason =
      result.reason ? static_cast<std::uint8_t>(*result.reason) : kNoPageReason;
  // The event carries codes and the run number but no text, so the text has to be handled beside
  // the machine, below.
  const DictationEvent event{EventTag::Result, reason, static_cast<std::uint8_t>(outcome),
                             result.run};
  // The actions are collected and not yet run, because the next step looks for a delivery among
  // them and may append one more.
  ActionList actions = detail::machine_step(state, event, now, supervisor_env(state));
  // 6. The first delivery only.
  if (std::find(actions.begin(), actions.end(), DictationAction::deliver_text()) != actions.end()) {
    // Must come before the insert request, since insert_last carries no text and relies on the
    // held one.
    state.shared->last_text.with([&](HeldText& held) { replace_text(held, result.text.view()); });
    // Judged by the run as it was looked up before the machine step, because that step may already
    // have ended it.
    const bool command_outside_editor =
        before && before->waiting && before->waiting_kind == RunKind::Command && !before->in_editor;
    if (!command_outside_editor) {
      // Hands the stop instant on to handle_inserted, which measures the time from stop to
      // insertion with it.
      state.insert_record = stopped;
      state.insert.send(InsertRequest::insert_last());
    } else {
      const auto& selection = state.selection;
      // The selection must come from this very run and have a known process. An editability other
      // than No is enough, so the text goes to the editor only on a definite No or when the
      // selection is missing or unusable.
      const bool document = selection && selection->run == result.run && selection->pid &&
                            selection->editability != Editability::No;
      log::info(kDictationTarget, "dictation: run={} command place={}", result.run,
                command_place_name(document ? CommandPlace::Document : CommandPlace::Editor));
      if (document) {
        state.insert_record = stopped;
        state.insert.send(InsertRequest::insert_into(*selection->pid, false));
      } else {
        queue_for_editor(state, result.text.view());
        // No insertion is requested on this path, so no Inserted message will come to hide the
        // notice. The action is appended last so that it follows the machine's own actions.
        actions.push_back(DictationAction::notice(Notice::Hide));
      }
    }
  }
  // 7.
  replace_text(state.result_text, std::move(result.text));
  // The actions find the text in result_text during this call only; it is wiped as soon as they
  // return.
  run_dictation_actions(state, actions);
  wipe_text(state.result_text);
}

// A readable selection is used only if its run is still the active one; otherwise it is dropped
// without a step. The text is wiped on each of these paths.
void handle_selection(SupervisorState& state, msg::Selection& selection) {
  update_restore_shortcut(state);
  if (selection.located == SelectionMark::Unreadable) {
    // Sent without comparing runs here; the event carries the run number for the machine.
    step_now(state, DictationEvent::selection_unreadable(selection.run));
  } else if (auto run = active_run(state.machine); run && run->run == selection.run) {
    log::info(kDictationTarget, "dictation: run={} selection chars={} editable={} located={}",
              selection.run, selection.text.chars(), editability_name(selection.editability),
              static_cast<int>(selection.located));
    // Keeps where the selection came from but not its text. handle_result needs this later to
    // place the result of a command.
    state.selection =
        SupervisorState::SelectionRecord{selection.pid, selection.run, selection.editability};
    Json message = {{"type", "selection"},
                    {"run", selection.run},
                    {"text", std::string(selection.text.view())}};
    // A listener that can't be reached is treated like a lost page, because the run would
    // otherwise go on without its selection.
    if (!send_to_listener(state, std::move(message))) step_now(state, DictationEvent::page_gone());
  }
  selection.text.wipe();
}

// An answer can be acted on once. The record is moved out of the state first, so a second click
// finds nothing and returns.
void handle_answer(SupervisorState& state, AnswerAction action) {
  if (!state.answer) return;
  SupervisorState::AnswerRecord answer = std::move(*state.answer);
  state.answer.reset();
  log::info(kDictationTarget, "dictation: answer action={}", answer_action_name(action));
  if (state.ui) state.ui->hide_answer();
  // The answer no longer needs the shortcut, so the machine being busy is the only reason passed
  // on for keeping it.
  update_escape_shortcut(state, !state.machine.is_idle());
  switch (action) {
    case AnswerAction::Copy:
      if (state.services.write_pasteboard_text)
        state.services.write_pasteboard_text(answer.text.view());
      break;
    case AnswerAction::Insert:
      // If the process is not known, Insert just closes the answer.
      if (answer.pid_known) {
        // The request names only the target process, so the text has to be in last_text before it
        // is sent.
        state.shared->last_text.with(
            [&](HeldText& held) { replace_text(held, answer.text.view()); });
        state.insert.send(InsertRequest::insert_into(answer.pid, true));
      }
      break;
    case AnswerAction::Editor:
      queue_for_editor(state, answer.text.view());
      break;
    case AnswerAction::Close:
      break;
  }
  answer.text.wipe();
}

// Starts or stops a recording asked for by the editor, and does nothing if the editor has no
// channel.
void handle_record(SupervisorState& state, bool active) {
  if (!state.editor_page) return;
  DictationEnv env = supervisor_env(state);
  // The general environment is overridden so that the machine judges this request by the editor's
  // presence and status, not by the shared status of the dictation page.
  env.page_present = true;
  env.in_editor = true;
  env.page_status = page_status_from_byte(state.editor_page->status);
  const SteadyTime now = state.now();
  run_dictation_actions(state,
                        detail::machine_step(state, DictationEvent::record(active), now, env));
}

void handle_muted(SupervisorState& state, const msg::RecordingMuted& muted) {
  // The timing record is cleared only by the answer to its own run. The machine gets the answer in
  // either case, together with its run number.
  if (state.mute_record && state.mute_record->run == muted.request) {
    const auto first_sent = state.mute_record->at;
    state.mute_record.reset();
    log::info(kDictationTarget, "dictation: run={} muted={} mute_ms={}", muted.request, muted.muted,
              detail::elapsed_between(first_sent, state.now()));
  }
  // An answer without a refusal is passed on as Other, next to the muted flag.
  const Refusal refusal = muted.refusal.value_or(Refusal::Other);
  step_now(state, DictationEvent::mute_answer(refusal, muted.muted, muted.request));
}

void handle_enabled(SupervisorState& state, bool on) {
  if (on) {
    if (state.ui) state.ui->open_dictation_windows();
    update_armed(state);
    return;
  }
  // Stops the run before closing its windows, then wipes the held text and the restore record so
  // that neither outlasts the switch-off.
  step_now(state, DictationEvent::stop());
  close_page_windows(state);
  state.shared->last_text.with([](HeldText& held) { wipe_text(held); });
  state.shared->restore.with([](RestoreRecord& record) { wipe_restore_record(record); });
  update_armed(state);
}

void handle_inserted(SupervisorState& state, const msg::Inserted& inserted) {
  if (!inserted.outcome) {
    const InsertFailure failure = inserted.outcome.error();
    log::info(kDictationTarget, "dictation: insert failed: {}", insert_failure_name(failure));
    // Cleared on failure too, or a later insertion could show a cleanup notice that belongs to
    // this result.
    state.cleanup_failed = false;
    // Blocked is shown as a failed insertion; other failures tell the user that the result is
    // ready.
    show_notice(
        state, Notice::ProblemReason,
        static_cast<std::uint8_t>(failure == InsertFailure::Blocked ? ProblemReason::InsertFailed
                                                                    : ProblemReason::ResultReady));
    update_restore_shortcut(state);
    return;
  }
  // A record means that this is a new result being inserted; without one it counts as the last
  // text inserted again.
  const bool had_record = state.insert_record.has_value();
  if (had_record) {
    const auto record = *state.insert_record;
    state.insert_record.reset();
    // The successful outcome holds the instant of the insertion, so the time this message waited
    // in the queue is not counted.
    log::info(kDictationTarget, "dictation: run={} inserted release_to_insert_ms={}", record.run,
              detail::elapsed_between(record.at, *inserted.outcome));
  } else {
    log::info(kDictationTarget, "dictation: last text inserted again");
  }
  // The cleanup notice is tied to a new result. Inserting the last text again just hides the
  // notice.
  show_notice(state, had_record && state.cleanup_failed ? Notice::CleanupFailed : Notice::Hide);
  state.cleanup_failed = false;
  update_restore_shortcut(state);
}

// The editor is told of the new login over its channel, while the dictation page is loaded afresh.
void handle_login_changed(SupervisorState& state) {
  if (state.editor_page)
    (void)state.editor_page->page.channel.send(Json{{"type", "login_changed"}});
  if (!state.shared->enabled.load()) return;
  const auto run = active_run(state.machine);
  // Reloading would take the page away from a run that uses it. A run in the editor does not, so
  // it doesn't hold up the reload.
  if (run && !run->in_editor) return;
  auto app = state.app.lock();
  if (!app) return;
  auto window = app->get_window("dictation");
  // With no window to reload, opening the windows takes its place.
  if (!window) {
    if (state.ui) state.ui->open_dictation_windows();
    return;
  }
  auto url = dictation_page_url(state.server_url);
  if (!url) {
    log::warn(kDictationPageTarget, "dictation: page reload failed: {}",
              "the page address cannot be joined");
    return;
  }
  if (auto r = window->navigate(*url); r) {
    log::info(kDictationPageTarget, "dictation: page reloaded");
  } else {
    log::warn(kDictationPageTarget, "dictation: page reload failed: {}", r.error().message);
  }
}

}  // namespace

void handle_dictation_msg(SupervisorState& state, DictationMsg message) {
  std::visit(
      Overloaded{
          [&](msg::KeyEvent& key) {
            if (key.kind == KeyKind::EscapeKey)
              log::info(kDictationTarget, "dictation: escape seen=key");
            // Uses the time carried by the key event, so a delay in the queue does not distort how
            // long a chord seems to be held.
            dictation_step(state, key_event(key.kind), key.at);
          },
          [&](msg::EscapeShortcut&) {
            log::info(kDictationTarget, "dictation: escape seen=shortcut");
            // While a run is active, Escape belongs to the machine; when idle, it dismisses the
            // answer.
            if (!state.machine.is_idle()) {
              step_now(state, DictationEvent::escape());
            } else {
              dismiss_answer(state);
            }
          },
          [&](msg::PasteLast&) { step_now(state, DictationEvent::insert_last()); },
          [&](msg::Listen& listen) {
            if (listen.editor) {
              // The old channel is retired before the new one is adopted, so a run tied to the old
              // editor page ends and doesn't continue on the new one.
              editor_page_gone(state);
              state.editor_page = EditorChannel{adopt(state, std::move(listen.channel))};
              log::info(kDictationTarget, "dictation: editor page listening");
            } else {
              dictation_page_gone(state);
              state.page = adopt(state, std::move(listen.channel));
              // The new page has not reported yet, so the status of the previous page must not
              // stand. It is set before update_armed reads it.
              state.shared->page_status.store(static_cast<std::uint8_t>(PageStatus::Offline));
              log::info(kDictationTarget, "dictation: page listening");
              update_armed(state);
            }
          },
          [&](msg::Status& status) { handle_status(state, status); },
          [&](msg::Result& result) { handle_result(state, result); },
          [&](msg::Selection& selection) { handle_selection(state, selection); },
          [&](msg::Answer& answer) { handle_answer(state, answer.action); },
          [&](msg::Record& record) { handle_record(state, record.active); },
          [&](msg::MainAsksSettings&) {
            if (state.shared->enabled.load() && state.ui) state.ui->open_dictation_windows();
          },
          [&](msg::RestoreOriginal&) { state.insert.send(InsertRequest::restore_original()); },
          [&](msg::Restored& restored) {
            log::info(kDictationTarget, "dictation: original restored ok={}", restored.succeeded);
            if (!restored.succeeded) {
              show_notice(state, Notice::ProblemReason,
                          static_cast<std::uint8_t>(ProblemReason::InsertFailed));
            }
            update_restore_shortcut(state);
          },
          [&](msg::PageGone& gone) {
            // A report from a frame sink names its channel: when that channel is no
            // longer the page's (the page reloaded and listens on a new one), the
            // report is stale.
            if (gone.editor) {
              if (names_other_channel(gone.channel,
                                      state.editor_page ? &state.editor_page->page : nullptr))
                return;
              editor_page_gone(state);
              return;
            }
            if (names_other_channel(gone.channel, state.page ? &*state.page : nullptr)) return;
            if (state.page) {
              state.page.reset();
              log::info(kDictationTarget, "dictation: page gone");
            }
            // Runs even if no channel was held, so the machine still learns of the loss.
            dictation_page_gone(state);
            update_armed(state);
          },
          [&](msg::RecordingListen& listen) {
            state.recording_listener = std::move(listen.channel);
            log::info(kDictationTarget, "dictation: main window listening");
            // The channel is stored first, so it is in place when the machine reacts.
            step_now(state, DictationEvent::recording_listener());
          },
          [&](msg::RecordingMuted& muted) { handle_muted(state, muted); },
          [&](msg::RecordingListenerGone&) {
            if (state.recording_listener) {
              state.recording_listener.reset();
              log::info(kDictationTarget, "dictation: main window gone");
            }
          },
          [&](msg::OpenEditor&) {
            if (state.ui) state.ui->open_editor();
          },
          [&](msg::MicFailed&) { step_now(state, DictationEvent::mic_failed()); },
          [&](msg::Enabled& enabled) { handle_enabled(state, enabled.on); },
          [&](msg::Inserted& inserted) { handle_inserted(state, inserted); },
          [&](msg::LoginChanged&) { handle_login_changed(state); },
          [&](msg::Quit&) {},
      },
      message);
}

}  // namespace pelu::dictation
