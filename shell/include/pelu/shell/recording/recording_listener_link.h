#pragma once
// The recording's part in telling dictation that the main page's recording
// listener is gone (the page went away, the window was destroyed, the program
// exits). The dictation start-up registers this state as a view of its
// supervisor's channel; in a run without dictation (no server chosen) it is not
// registered and nothing is told.
//
// Thread: called on the main thread by stop_recording; implementations only send a
// message.

namespace pelu::shell {

class RecordingListenerLink {
 public:
  virtual ~RecordingListenerLink() = default;
  // Sends the dictation supervisor the message RecordingListenerGone.
  virtual void recording_listener_gone() = 0;
};

}  // namespace pelu::shell
