#pragma once
// What the dictation supervisor asks of the system besides windows and
// shortcuts: the microphone, the two permission queries of the machine's
// snapshot, and the general pasteboard of the answer panel's copy action. The
// composition root binds them to the real or simulated services.
//
// Thread: every function is called on the supervisor thread; a started
// microphone delivers its events on its own worker thread.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/audio_capture/capture_error.h"

namespace pelu::dictation {

// A running microphone capture of one run: 16,000 Hz mono in frames of 320
// samples, delivered to the sink it was started with. Destroying it stops the
// capture (its final frame reaches the sink first) and releases it.
class MicSession {
 public:
  virtual ~MicSession() = default;
};

// Starts the default microphone with the sink (consumed also on failure).
using MicStarter =
    std::function<std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError>(
        audio_capture::CaptureSink sink)>;

struct DictationServices {
  // None: every start fails with capture_failed.
  MicStarter start_microphone;
  // The microphone authorisation is denied or restricted. None: false.
  std::function<bool()> mic_denied;
  // Text may be inserted into other applications (accessibility trust, or else
  // event-posting access). None: false.
  std::function<bool()> may_insert;
  // Clears the general pasteboard and puts the text as a plain string. None:
  // nothing is copied.
  std::function<void(std::string_view text)> write_pasteboard_text;
};

}  // namespace pelu::dictation
