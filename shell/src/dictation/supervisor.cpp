#include <pelu/dictation/dictation_step.h>

#include <variant>

#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_executor.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/recording/recording_state.h"
#include "supervisor_internal.h"

namespace pelu::dictation {

namespace detail {

std::optional<ActiveRun> active_run(const DictationMachine& machine) {
  if (const auto* recording = std::get_if<Recording>(&machine.phase)) {
    return ActiveRun{recording->run, recording->in_editor, false, RunKind::PushToTalk};
  }
  if (const auto* waiting = std::get_if<Waiting>(&machine.phase)) {
    return ActiveRun{waiting->run, waiting->in_editor, true, waiting->kind};
  }
  return std::nullopt;
}

std::uint64_t elapsed_between(SteadyTime since, SteadyTime until) {
  if (until <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - since).count());
}

ActionList machine_step(SupervisorState& state, const DictationEvent& event, SteadyTime instant,
                        const DictationEnv& env) {
  if (!dictation_steps_event(state.machine, event)) return {};
  state.event_instant = instant;
  return state.machine.step(event, machine_time_ms(state.start, instant), env);
}

}  // namespace detail

DictationEnv supervisor_env(const SupervisorState& state) {
  EnvSources sources;
  sources.enabled = state.shared->enabled.load();
  sources.chosen = state.shared->chosen.load();
  sources.dictation_page_listening = state.page.has_value();
  sources.page_status = state.shared->page_status.load();
  sources.editor_focused = state.shared->editor->focused.load();
  if (state.editor_page) sources.editor_status = state.editor_page->status;
  if (auto app = state.app.lock()) {
    if (auto recording = app->try_state<shell::RecordingState>()) {
      sources.recording_active = recording->is_active();
    }
  }
  sources.recording_listener = state.recording_listener.has_value();
  sources.accessibility_trusted = state.services.may_insert && state.services.may_insert();
  sources.mic_denied = state.services.mic_denied && state.services.mic_denied();
  return snapshot_env(sources);
}

void dictation_step(SupervisorState& state, const DictationEvent& event, SteadyTime instant) {
  if (!dictation_steps_event(state.machine, event)) return;
  const ActionList actions = detail::machine_step(state, event, instant, supervisor_env(state));
  run_dictation_actions(state, actions);
}

void show_notice(SupervisorState& state, Notice type, std::uint8_t argument) {
  if (!state.ui) {
    if (type == Notice::Hide) state.notice_deadline.reset();
    return;
  }
  state.notice_deadline = state.ui->show_notice(type, argument, state.texts, state.now());
}

void update_escape_shortcut(SupervisorState& state, bool run_active) {
  if (state.shortcuts)
    state.shortcuts->update_escape_shortcut(run_active || state.answer.has_value());
}

void update_restore_shortcut(SupervisorState& state) {
  if (state.shortcuts) state.shortcuts->update_restore_shortcut();
}

void update_armed(SupervisorState& state) {
  if (state.ui) state.ui->update_armed(state.page.has_value());
}

void dismiss_answer(SupervisorState& state) {
  if (!state.answer) return;
  state.answer->text.wipe();
  state.answer.reset();
  if (state.ui) state.ui->hide_answer();
  update_escape_shortcut(state, !state.machine.is_idle());
}

void close_page_windows(SupervisorState& state) {
  dismiss_answer(state);
  if (state.ui) state.ui->destroy_page_windows();
  state.page.reset();
}

bool send_editor_text(const fw::Channel& channel, std::string_view text) {
  Json message = {{"type", "add_text"}, {"text", std::string(text)}};
  return !channel.send(std::move(message));
}

void flush_editor_queue(SupervisorState& state) {
  if (!state.editor_page) return;
  std::deque<SecretText> unsent;
  while (!state.editor_queue.empty()) {
    SecretText text = std::move(state.editor_queue.front());
    state.editor_queue.pop_front();
    if (send_editor_text(state.editor_page->page.channel, text.view())) {
      unsent.push_back(std::move(text));
    } else {
      text.wipe();
    }
  }
  state.editor_queue = std::move(unsent);
}

void queue_for_editor(SupervisorState& state, std::string_view text) {
  state.editor_queue.emplace_back(text);
  if (state.ui) state.ui->open_editor();
  if (state.editor_page &&
      state.editor_page->status == static_cast<std::uint8_t>(PageStatus::Ready)) {
    flush_editor_queue(state);
  }
}

void supervisor_tick(SupervisorState& state) {
  const SteadyTime now = state.now();
  dictation_step(state, DictationEvent::tick(), now);
  if (state.notice_deadline && state.now() >= *state.notice_deadline)
    show_notice(state, Notice::Hide);
}

void finish_supervisor(SupervisorState& state) {
  stop_microphone(state);
  if (state.machine.mute.state != MuteState::None) {
    send_mute_request(state, DictationAction::unmute(state.machine.mute.request));
  }
}

void dictation_supervisor(SupervisorState& state, DictationReceiver receiver, SupervisorWait wait) {
  if (!wait) {
    wait = [](DictationReceiver& r, SteadyTime deadline) { return r.receive_until(deadline); };
  }
  for (;;) {
    Received<DictationMsg> received = wait(receiver, state.now() + kSupervisorTick);
    if (std::holds_alternative<QueueClosed>(received)) break;
    if (auto* message = std::get_if<DictationMsg>(&received)) {
      if (std::holds_alternative<msg::Quit>(*message)) break;
      handle_dictation_msg(state, std::move(*message));
    }
    supervisor_tick(state);
  }
  finish_supervisor(state);
  receiver.close();
  state.release();
}

void handle_dictation_page_load(const DictationSender& sender, fw::PageLoadEvent event) {
  if (event == fw::PageLoadEvent::Started) send_dictation_msg(sender, msg::PageGone{false, {}, {}});
}

void handle_editor_page_load(const DictationSender& sender, fw::PageLoadEvent event) {
  if (event == fw::PageLoadEvent::Started) send_dictation_msg(sender, msg::PageGone{true, {}, {}});
}

std::function<void(fw::Window&, const Url&, fw::PageLoadEvent)> dictation_page_load_hook(
    DictationSender sender) {
  return [sender = std::move(sender)](fw::Window&, const Url&, fw::PageLoadEvent event) {
    handle_dictation_page_load(sender, event);
  };
}

std::function<void(fw::Window&, const Url&, fw::PageLoadEvent)> editor_page_load_hook(
    DictationSender sender) {
  return [sender = std::move(sender)](fw::Window&, const Url&, fw::PageLoadEvent event) {
    handle_editor_page_load(sender, event);
  };
}

std::optional<Url> dictation_page_url(const Url& server_url) {
  auto joined = server_url.join("desktop/dictation");
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

}  // namespace pelu::dictation
