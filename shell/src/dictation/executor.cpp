/*
 * Carries out the actions decided by the dictation state machine: messages to the listening page,
 * the microphone, insert requests, the answer, the web search, notices and mute requests.
 * run_dictation_actions performs a list in order. An action that fails does not call the machine
 * itself; it queues an event in follow_ups, and that event becomes a new step once the list is
 * done. Everything works on one SupervisorState that is not locked here, so the calls belong on
 * the supervisor's thread.
 */
#include <variant>

#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_executor.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "supervisor_internal.h"

namespace pelu::dictation {

namespace {

using detail::active_run;

// The listening page's channel for a run in the editor or outside it.
const PageChannel* listening_channel(const SupervisorState& state, bool in_editor) {
  if (in_editor) return state.editor_page ? &state.editor_page->page : nullptr;
  return state.page ? &*state.page : nullptr;
}

void start_action(SupervisorState& state, const DictationAction& action) {
  const std::uint32_t run = action.id;
  const bool capture = action.a == 1;
  dismiss_answer(state);
  const auto active = active_run(state.machine);
  // Decided once per run: send_to_listener reads this flag, so stop and cancel go to the same page
  // as the start. A run that is still waiting counts as outside the editor.
  state.run_in_editor = active && !active->waiting && active->in_editor;
  if (!send_to_listener(state, Json{{"type", "start"}, {"run", run}, {"kind", "push_to_talk"}})) {
    state.follow_ups.push_back(DictationEvent::page_gone());
    return;
  }
  log::info(kDictationTarget, "dictation: run={} started capture={} in_editor={}", run, capture,
            state.run_in_editor);
  // Uses the time of the event, not of this line, so held_ms measures the key and not the work in
  // between.
  state.run_started = state.event_instant;
  if (!capture) return;
  // Looked up only after the start message was sent, because a failed send resets the page and the
  // pointer leads into it.
  const PageChannel* channel = listening_channel(state, state.run_in_editor);
  if (channel == nullptr) {
    state.follow_ups.push_back(DictationEvent::mic_failed());
    return;
  }
  MicSinkContext context{state.self, channel->channel, channel->generation, run,
                         state.run_in_editor};
  // A missing microphone starter produces the same error as a capture that fails, so both take the
  // one failure path below.
  auto started =
      state.services.start_microphone
          ? state.services.start_microphone(make_mic_frame_sink(std::move(context)))
          : std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError>(std::unexpected(
                audio_capture::CaptureError{audio_capture::CaptureErrorKind::CaptureFailed}));
  if (!started) {
    log::warn(kDictationTarget, "dictation: run={} microphone failed: {}", run,
              started.error().code());
    state.follow_ups.push_back(DictationEvent::mic_failed());
    return;
  }
  state.mic.reset();  // a capture still held is released first
  state.mic = std::move(*started);
  // Read after the capture has begun, so mic_ms leaves out the time spent opening the device.
  state.mic_started = state.now();
}

void stop_action(SupervisorState& state, const DictationAction& action) {
  const std::uint32_t run = action.id;
  const auto kind = static_cast<RunKind>(action.a);
  const std::uint64_t held_ms = take_held_ms(state);
  // The microphone is stopped before the page hears of it, so nothing more is captured once the
  // stop message is out.
  const std::uint64_t mic_ms = stop_microphone(state);
  log::info(kDictationTarget, "dictation: run={} stopped kind={} held_ms={} mic_ms={}", run,
            run_kind_name(kind), held_ms, mic_ms);
  state.stop_record = SupervisorState::RunInstant{run, state.event_instant};
  if (!send_to_listener(
          state,
          Json{{"type", "stop"}, {"run", run}, {"kind", std::string(run_kind_name(kind))}})) {
    state.follow_ups.push_back(DictationEvent::page_gone());
  }
}

void cancel_action(SupervisorState& state, const DictationAction& action) {
  // Both times are taken as in stop_action, which also clears them for the next run. A page that
  // cannot be reached is not reported here, whereas stop_action queues page_gone.
  const std::uint64_t held_ms = take_held_ms(state);
  const std::uint64_t mic_ms = stop_microphone(state);
  log::info(kDictationTarget, "dictation: run={} cancelled held_ms={} mic_ms={}", action.id,
            held_ms, mic_ms);
  (void)send_to_listener(state, Json{{"type", "cancel"}, {"run", action.id}});
}

void show_answer_action(SupervisorState& state) {
  if (!state.result_text) return;
  const auto selection = state.selection;
  // The selection serves one answer only; a later answer must not be offered for insertion at an
  // old place.
  state.selection.reset();
  // Unknown editability still allows the insert. A selection with process id 812 and Unknown gives
  // true, with No it gives false, and without a process id it is false in any case.
  const bool can_insert = selection && selection->pid && selection->editability != Editability::No;
  Json labels = Json::object();
  for (const auto& [key, text] : state.texts.answer) labels[key] = text;
  Json answer = {{"text", std::string(state.result_text->view())},
                 {"model", state.model.value_or("")},
                 {"canInsert", can_insert},
                 {"labels", std::move(labels)}};
  if (state.ui) state.ui->show_answer(std::move(answer));
  // The former answer is wiped before its record is replaced, so its text is not merely released.
  if (state.answer) state.answer->text.wipe();
  state.answer = SupervisorState::AnswerRecord{state.result_text->copy(),
                                               selection && selection->pid.has_value(),
                                               selection && selection->pid ? *selection->pid : 0};
  update_escape_shortcut(state, true);
}

void web_search_action(SupervisorState& state) {
  if (!state.engine || !state.result_text) return;
  const std::string address = search_address(*state.engine, state.result_text->view());
  // Only the engine is logged, since the address contains the dictated words.
  log::info(kDictationTarget, "dictation: search engine={}", search_engine_name(*state.engine));
  // Starts out as a failure, so an application that is already gone leads to the same notice as an
  // address that could not be opened.
  std::expected<void, std::string> opened = std::unexpected(std::string("the application is gone"));
  if (auto app = state.app.lock()) opened = app->opener().open_url(address);
  if (!opened) {
    log::warn(kDictationTarget, "dictation: search not opened");
    show_notice(state, Notice::PageReason, static_cast<std::uint8_t>(PageReason::Failed));
  }
}

void toggle_editor_action(SupervisorState& state) {
  if (!state.ui) return;
  // Hides the editor only when it has the focus. One that is open behind other windows goes to
  // open_editor instead, which brings it forward.
  if (state.ui->editor_window_exists() && state.shared->editor->focused.load()) {
    state.ui->hide_editor();
  } else {
    state.ui->open_editor();
  }
}

void perform(SupervisorState& state, const DictationAction& action) {
  switch (action.tag) {
    case ActionTag::Start:
      start_action(state, action);
      break;
    case ActionTag::Stop:
      stop_action(state, action);
      break;
    case ActionTag::ReadSelection:
      state.insert.send(InsertRequest::read_selection(action.id));
      break;
    case ActionTag::Cancel:
      cancel_action(state, action);
      break;
    case ActionTag::StopMicrophone:
      stop_microphone(state);
      break;
    case ActionTag::DeliverText:
      break;  // the supervisor delivered the text before the list ran
    case ActionTag::ShowAnswer:
      show_answer_action(state);
      break;
    case ActionTag::WebSearch:
      web_search_action(state);
      break;
    case ActionTag::InsertLast:
      state.insert.send(InsertRequest::insert_last());
      break;
    case ActionTag::ToggleEditor:
      toggle_editor_action(state);
      break;
    case ActionTag::ShowNotice:
      show_notice(state, static_cast<Notice>(action.a), action.b);
      break;
    case ActionTag::EscapeShortcut:
      update_escape_shortcut(state, action.a == 1);
      break;
    case ActionTag::Mute:
    case ActionTag::Unmute:
      send_mute_request(state, action);
      break;
  }
}

}  // namespace

// Keeps the events of this list apart from those already waiting. With X queued at entry and an
// action adding Y, X is set aside, Y ends up in mine, X is put back, and only Y is stepped here.
// Events run after the whole list, so no action sees a machine that has moved on halfway.
void run_dictation_actions(SupervisorState& state, const ActionList& actions) {
  std::deque<DictationEvent> outer;
  outer.swap(state.follow_ups);
  for (const auto& action : actions) perform(state, action);
  std::deque<DictationEvent> mine;
  mine.swap(state.follow_ups);
  state.follow_ups.swap(outer);
  for (const auto& event : mine) dictation_step(state, event, state.now());
}

bool send_to_listener(SupervisorState& state, Json message) {
  if (state.run_in_editor) {
    if (!state.editor_page) return false;
    if (state.editor_page->page.channel.send(std::move(message))) return true;
    // A failed send drops the page record, so later sends return false at once and
    // listening_channel finds no page.
    state.editor_page.reset();
    return false;
  }
  if (!state.page) return false;
  if (state.page->channel.send(std::move(message))) return true;
  state.page.reset();
  return false;
}

void send_mute_request(SupervisorState& state, const DictationAction& action) {
  const std::uint32_t request = action.id;
  Json message;
  if (action.tag == ActionTag::Unmute) {
    log::info(kDictationTarget, "dictation: run={} unmute", request);
    // Only the record of the same run is cleared. With a record for run 8, an unmute for run 7 is
    // still sent but leaves that record in place.
    if (state.mute_record && state.mute_record->run == request) state.mute_record.reset();
    message = {{"type", "unmute"}, {"request", request}, {"afterMs", kUnmuteAfterMs}};
  } else {
    // A repeated mute for the same run keeps the first instant, so the record tells when the
    // muting began and not when it was last requested.
    if (!state.mute_record || state.mute_record->run != request) {
      state.mute_record = SupervisorState::RunInstant{request, state.now()};
    }
    message = {{"type", "mute"}, {"request", request}, {"leaseMs", kMuteMessageLeaseMs}};
  }
  // The record above is kept up to date even when no recording is listening.
  if (!state.recording_listener) return;
  if (!state.recording_listener->send(std::move(message))) state.recording_listener.reset();
}

std::uint64_t stop_microphone(SupervisorState& state) {
  if (!state.mic) return 0;
  // Destroying the session stops the capture; see MicCaptureSession. The time is read afterwards
  // and includes the stopping.
  state.mic.reset();
  const std::uint64_t ms =
      state.mic_started ? detail::elapsed_between(*state.mic_started, state.now()) : 0;
  state.mic_started.reset();
  return ms;
}

std::uint64_t take_held_ms(SupervisorState& state) {
  if (!state.run_started) return 0;
  const SteadyTime started = *state.run_started;
  // Cleared on reading, so a second call for the same run returns 0. A start event at 1000 ms and
  // a stop event at 3000 ms give 2000, however late the actions ran.
  state.run_started.reset();
  return detail::elapsed_between(started, state.event_instant);
}

}  // namespace pelu::dictation
