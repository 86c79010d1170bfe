#pragma once
// The action executor: performs the ordered actions of one machine step inside
// the supervisor's state, and the page protocol of dictation: start, frame,
// stop, cancel and selection to the listening page, mute and unmute to the main
// page's recording listener.
//
// Thread: everything here runs on the supervisor thread, except mic_frame_sink,
// which runs on the microphone's worker thread and uses only its own context.

#include <pelu/dictation/dictation_action.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_event.h"
#include "pelu/base/json.h"
#include "pelu/shell/dictation/supervisor_state.h"

namespace pelu::dictation {

inline constexpr std::uint32_t kMuteMessageLeaseMs = 3000;
inline constexpr std::uint32_t kUnmuteAfterMs = 300;
// The number of Unicode scalar values of a text that go into a search.
inline constexpr std::size_t kSearchQueryChars = 400;

// Performs the actions in order, then steps the follow-up events (microphone
// failed, page gone) that they queued, each as a step of its own.
void run_dictation_actions(SupervisorState& state, const ActionList& actions);

// Sends to the editor page's channel for a run in the editor, else to the
// dictation page's channel. False without that channel, or when the channel
// refused the message (the channel is then dropped).
bool send_to_listener(SupervisorState& state, Json message);

// Builds and sends the mute (action 12) or unmute (action 13) message.
void send_mute_request(SupervisorState& state, const DictationAction& action);

// Stops and releases the run's microphone; the milliseconds since it started, 0
// when none ran.
std::uint64_t stop_microphone(SupervisorState& state);
// Takes the run's start instant; the milliseconds from it to the current event's
// instant, 0 when none or when the event is earlier.
std::uint64_t take_held_ms(SupervisorState& state);

// The context of the microphone sink of one run.
struct MicSinkContext {
  DictationSender supervisor;
  fw::Channel channel;  // the listening page's channel
  std::uint64_t channel_generation = 0;
  std::uint32_t run = 0;
  bool in_editor = false;
  std::shared_ptr<std::atomic<bool>> fired = std::make_shared<std::atomic<bool>>(false);
};

// One capture event: a frame goes to the page; a refused frame sends PageGone
// (naming the run and the channel), an ended or failed capture MicFailed, each
// only for the sink's first failure. Always true: frames go on being offered.
bool mic_frame_sink(MicSinkContext& context, audio_capture::CaptureEvent event);
audio_capture::CaptureSink make_mic_frame_sink(MicSinkContext context);

// The search page of an engine, taking the query in `q`.
std::string_view search_engine_address(SearchEngine engine);
// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);
// The first `max_chars` Unicode scalar values of a UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t max_chars);
// The engine's search address with the text's first 400 scalar values as `q`.
std::string search_address(SearchEngine engine, std::string_view text);

}  // namespace pelu::dictation
