#pragma once
// The end of a recording when the main page goes away, and the guards that ask
// before a quit or a reload would cut a recording off.
//
// The two confirmations (quit and reload) share RecordingState::prompt_open: while
// one of them is on screen a further quit or reload is refused without a second
// dialog. The dialogs never block; each comes up after its guard has returned and
// its answer runs later on a thread of the dialog service.
//
// Thread: stop_recording and the guards run on the main thread; the answers
// (on_quit_confirmed, on_reload_confirmed) on the dialog service's thread.

#include "pelu/audio_capture/stop_reason.h"
#include "pelu/framework/app.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {

// Stops the app-audio capture with the reason (also when the page never set the
// recording flag), clears the recording flag (ending the keep-awake activity) and
// tells dictation that the main page's recording listener is gone.
void stop_recording(fw::App& app, audio_capture::StopReason reason);

// Whether quitting (or closing the main window) may go on: true when not recording
// or when the user already confirmed a quit. While recording it shows the quit
// confirmation (unless a recording confirmation is already open) and returns false;
// the confirmation's answer then quits.
bool guard_quit_while_recording(RecordingState& recording, fw::App& app);
// The quit confirmation's answer: confirmed stops the capture and exits with 0.
void on_quit_confirmed(fw::App& app, bool confirmed);

// The application menu's reload: reloads the main page at once when not
// recording, else asks first (unless a recording confirmation is already open).
void guard_reload_while_recording(fw::App& app);
// The reload confirmation's answer: confirmed reloads; the page-load hook then ends
// the capture.
void on_reload_confirmed(fw::App& app, bool confirmed);
// Reloads the page of the window `main`, when there is one.
void reload_main_window(fw::App& app);

}  // namespace pelu::shell
