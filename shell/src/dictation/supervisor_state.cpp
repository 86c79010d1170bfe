/*
 * Builds the supervisor's state from the parts it is given and takes it apart again in a fixed
 * order. Held texts are wiped before their containers are emptied, and the links to windows, pages
 * and the app are dropped after the microphone.
 */
#include "pelu/shell/dictation/supervisor_state.h"

namespace pelu::dictation {

SupervisorState::SupervisorState(SupervisorInit init)
    : app(std::move(init.app)),
      self(std::move(init.self)),
      insert(std::move(init.insert)),
      shared(std::move(init.shared)),
      server_url(std::move(init.server_url)),
      auth_url(std::move(init.auth_url)),
      ui(std::move(init.ui)),
      shortcuts(std::move(init.shortcuts)),
      services(std::move(init.services)),
      clock(init.clock ? std::move(init.clock)
                       : DictationClock([] { return std::chrono::steady_clock::now(); })) {
  // Both instants come from one clock reading, so they start out equal.
  start = clock();
  event_instant = start;
}

SupervisorState::~SupervisorState() { release(); }

void SupervisorState::release() {
  // The destructor calls this as well, so an earlier explicit release must make the second call do
  // nothing.
  if (released) return;
  released = true;
  // The microphone first: its final frame still reaches the page's channel.
  mic.reset();
  mic_started.reset();
  wipe_text(result_text);
  if (answer) answer->text.wipe();
  answer.reset();
  for (auto& text : editor_queue) text.wipe();
  editor_queue.clear();
  if (ui) ui->end_armed_activity();
  ui.reset();
  shortcuts.reset();
  page.reset();
  editor_page.reset();
  recording_listener.reset();
  texts = Texts{};
  model.reset();
  self = DictationSender();
  insert = InsertSender();
  app.reset();
}

}  // namespace pelu::dictation
