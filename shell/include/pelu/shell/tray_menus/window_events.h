#pragma once
// How the shell reacts to window events of the main window and of the dictation
// editor; events of other windows are ignored.
//
// Thread: main thread.

#include "pelu/framework/app.h"
#include "pelu/framework/events.h"

namespace pelu::shell {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kDictationLabel = "dictation";
inline constexpr const char* kDictationEditorLabel = "dictation-editor";
inline constexpr const char* kDictationAnswerLabel = "dictation-answer";
inline constexpr const char* kDictationIndicatorLabel = "dictation-indicator";

// main, close requested: hidden while dictation keeps the program useful, else the
// quit guard decides. main, destroyed: the recording ends (PageUnloaded) and the
// four dictation windows are destroyed. dictation-editor: only while dictation
// runs.
void handle_window_event(const fw::AppHandle& app, fw::WindowEvent& event);

// Whether dictation is switched on, its page has not reported itself disabled and
// it was chosen or is available: then closing the main window only hides it.
bool dictation_keeps_app_running(const fw::AppHandle& app);

}  // namespace pelu::shell
