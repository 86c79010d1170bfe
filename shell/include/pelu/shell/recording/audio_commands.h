#pragma once
// The page commands of app-audio capture and of the recording flag: what the
// computer can capture, the sources, starting a capture with a channel for its
// events, stopping it, and the page's recording flag. Each works on the one
// CaptureSupervisor of the managed AudioState.
//
// Answers are compact JSON with their keys in this order:
//   capabilities  {"perProcess","endpoint","osVersion","permission"}
//   a source      {"id","kind","name","wellKnown" (known applications
//   only),"pids","isRendering","preselect"} started
//   {"sampleRate","frameLen","encoding":"pcm16-base64"} stopped       {"frames","droppedFrames"}
//
// Thread: the command bodies run on the main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_supervisor.h"
#include "pelu/base/json.h"
#include "pelu/framework/ipc.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {

// The longest frame a page may ask for, in seconds of audio at its rate. A longer
// one would make the framer reserve memory for it before the first sample.
inline constexpr std::uint64_t kMaxFrameSeconds = 10;

// The capture error as the page receives it: its code and its display text.
CommandError audio_error_code(const audio_capture::CaptureError& error);

Json serialize_audio_capabilities(const audio_capture::Capabilities& capabilities);
// One source object per SourceInfo, in the same order.
Json map_audio_sources(const std::vector<audio_capture::SourceInfo>& sources);
Json serialize_source_list(const std::vector<audio_capture::SourceInfo>& sources);
Json serialize_capture_started(const audio_capture::StartedCapture& started);
// Zeros when no capture was running.
Json serialize_capture_stopped(const std::optional<audio_capture::StopCounts>& counts);

// The body of desktop_audio_start: the frame length (given, else a tenth of the
// rate), a consumer that sends each event on the channel, and the supervisor's
// start, which replaces a running capture. A frame length of more than ten
// seconds at the rate is refused as an unsupported rate before anything stops or
// starts.
std::expected<Json, CommandError> start_audio_capture(audio_capture::CaptureSupervisor& supervisor,
                                                      const std::string& source_id,
                                                      std::uint32_t rate_hz,
                                                      std::optional<std::uint64_t> frame_len,
                                                      fw::Channel on_event);

// The body of desktop_set_recording_active: sets the flag (which begins or ends
// the keep-awake activity) and logs a change. Answers null.
void desktop_set_recording_active(RecordingState& recording, bool active);

// The dispatcher's bodies: read the state and the arguments, run, answer.
void run_audio_capabilities(fw::Invocation& invocation);
void run_audio_list_sources(fw::Invocation& invocation);
void run_audio_start(fw::Invocation& invocation);
void run_audio_stop(fw::Invocation& invocation);
void run_set_recording_active(fw::Invocation& invocation);

}  // namespace pelu::shell
