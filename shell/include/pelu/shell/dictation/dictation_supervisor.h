#pragma once
// The dictation supervisor: the single owner of all dictation runs. It receives
// every DictationMsg through one channel, steps the state machine for each
// message and for a 100 ms tick, and hands the actions to the executor.
//
// Log target: pelu_med_desktop_lib::dictation (the page reload lines:
// pelu_med_desktop_lib::dictation::page). No log line holds a dictated, selected
// or answer text; lines about a text give its length (`chars=`).
//
// Thread: dictation_supervisor is the body of "pelu-dictation"; every function
// here runs on it, except the page-load hooks (main thread, they only send).

#include <pelu/dictation/dictation_event.h>

#include <chrono>
#include <functional>

#include "pelu/framework/window.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/msg_queue.h"
#include "pelu/shell/dictation/supervisor_state.h"

namespace pelu::dictation {

inline constexpr const char* kDictationTarget = "pelu_med_desktop_lib::dictation";
inline constexpr const char* kDictationPageTarget = "pelu_med_desktop_lib::dictation::page";
inline constexpr std::chrono::milliseconds kSupervisorTick{100};

// How the loop waits for the next message until a deadline. None: the queue's
// own wait on the monotonic clock. Tests hand in one that moves their clock.
using SupervisorWait =
    std::function<Received<DictationMsg>(DictationReceiver& receiver, SteadyTime deadline)>;

// The loop: waits at most 100 ms for a message; Quit or a closed channel ends it;
// after every message and every 100 ms without one it ticks. At the end it stops
// the microphone, releases a pending mute, releases the receiver and the state.
void dictation_supervisor(SupervisorState& state, DictationReceiver receiver,
                          SupervisorWait wait = {});

// Handles one message (Quit does nothing here: the loop ends on it).
void handle_dictation_msg(SupervisorState& state, DictationMsg message);
// Steps the tick (dropped while idle), then hides a notice whose deadline passed.
void supervisor_tick(SupervisorState& state);
// The loop's end: stops the microphone and unmutes a pending mute.
void finish_supervisor(SupervisorState& state);

// One machine step at `instant` with the executor behind it. A tick is dropped
// while the machine is idle.
void dictation_step(SupervisorState& state, const DictationEvent& event, SteadyTime instant);
// The snapshot the machine sees, from the shared state, the channels, the
// recording state and the permission queries.
DictationEnv supervisor_env(const SupervisorState& state);

// dismiss_answer: when an answer is held, wipes it, hides the answer panel and
// keeps the Escape shortcut only while a run is active.
void dismiss_answer(SupervisorState& state);
// close_page_windows: dismisses the answer, destroys the three page windows and
// drops the dictation page's channel (no log line, no armed update).
void close_page_windows(SupervisorState& state);
// queue_for_editor: queues a copy of the text, opens the editor and sends the
// queue when the editor page is ready.
void queue_for_editor(SupervisorState& state, std::string_view text);
// Sends each queued text to the editor page in order; a sent text is wiped and
// removed, an unsent one stays in its place.
void flush_editor_queue(SupervisorState& state);
// {"type":"add_text","text":text} to the editor channel; true when it was refused.
bool send_editor_text(const fw::Channel& channel, std::string_view text);
// The Escape shortcut: wanted while `run_active` or an answer is held.
void update_escape_shortcut(SupervisorState& state, bool run_active);
void update_restore_shortcut(SupervisorState& state);
void update_armed(SupervisorState& state);
void show_notice(SupervisorState& state, Notice type, std::uint8_t argument = 0);

// The page-load hooks of the windows dictation and dictation-editor: on a load
// of kind Started they send PageGone (editor flag false, respectively true).
void handle_dictation_page_load(const DictationSender& sender, fw::PageLoadEvent event);
void handle_editor_page_load(const DictationSender& sender, fw::PageLoadEvent event);
// The hooks as a window's on_page_load, each owning a clone of the sender.
std::function<void(fw::Window&, const Url&, fw::PageLoadEvent)> dictation_page_load_hook(
    DictationSender sender);
std::function<void(fw::Window&, const Url&, fw::PageLoadEvent)> editor_page_load_hook(
    DictationSender sender);

// The server URL joined with "desktop/dictation"; none when it cannot be joined.
std::optional<Url> dictation_page_url(const Url& server_url);

}  // namespace pelu::dictation
