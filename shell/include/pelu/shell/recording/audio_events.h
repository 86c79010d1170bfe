#pragma once
// The audio event stream to the page: one JSON message per capture event on the
// channel that the page gave to desktop_audio_start.
//
//   frame             {"type":"frame","seq":…,"pts":…,"pcm":"<pcm16-base64>"}
//   silence_suspected {"type":"silence_suspected","seconds":…}
//   overrun           {"type":"overrun","dropped_frames":…}
//   ended             {"type":"ended","reason":"process_exited"}
//   error             {"type":"error","code":…,"message":…}
//
// Thread: called on the capture worker thread, once per event, while the main
// thread may start or stop captures; it keeps no state between calls.

#include "pelu/audio_capture/capture_event.h"
#include "pelu/base/json.h"
#include "pelu/framework/ipc.h"

namespace pelu::shell {

// The message of one event, keys in the stream's order; a frame's samples are
// encoded and released.
Json audio_event_message(audio_capture::CaptureEvent event);

// Hands the event's message to the channel; false (and the warning "frame channel
// closed") when the page's side is gone.
bool send_audio_event(const fw::Channel& channel, audio_capture::CaptureEvent event);

}  // namespace pelu::shell
