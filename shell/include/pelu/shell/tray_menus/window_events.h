#pragma once
// How the shell reacts to window events of the main window and of the dictation
// editor; events of other windows are ignored.
//
// Thread: main thread.

#include <functional>

#include "pelu/framework/app.h"
#include "pelu/framework/events.h"

namespace pelu::shell {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kDictationLabel = "dictation";
inline constexpr const char* kDictationEditorLabel = "dictation-editor";
inline constexpr const char* kDictationAnswerLabel = "dictation-answer";
inline constexpr const char* kDictationIndicatorLabel = "dictation-indicator";

// What dictation answers to the window events, registered as managed state by
// dictation when it starts (with its DictationHandle); absent, dictation plays no
// part. Called on the main thread.
struct DictationWindowHooks {
  // Dictation is switched on, its page has not reported itself disabled, and it
  // was chosen or is available: closing the main window then only hides it.
  std::function<bool()> keeps_app_running;
  // Hides the editor window (the user never closes it).
  std::function<void()> hide_editor;
  // The editor window's focus as dictation tracks it.
  std::function<void(bool focused)> set_editor_focused;
};

// main, close requested: hidden while dictation keeps the program useful, else the
// quit guard decides. main, destroyed: the recording ends (PageUnloaded) and the
// four dictation windows are destroyed. dictation-editor: only while dictation
// runs (DictationWindowHooks registered).
void handle_window_event(const fw::AppHandle& app, fw::WindowEvent& event);

}  // namespace pelu::shell
