#pragma once
// What the dictation supervisor needs of the dictation windows, the notices and
// the shortcuts, as two narrow interfaces that the window code and the shortcut
// code implement. The supervisor owns one of each and calls them only on its own
// thread ("pelu-dictation"); an implementation hands window work to the main
// thread without waiting (except a shortcut switch, which waits for the main
// thread's answer).
//
// Implementations are built at setup with what they need besides the calls'
// arguments: the application (held weakly), the server and identity server URLs,
// a clone of the supervisor's sender (for the page-load hooks of the server-page
// windows, see dictation_page_load_hook) and the shared state.

#include <pelu/dictation/dictation_types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "pelu/base/json.h"
#include "pelu/shell/dictation/dictation_kinds.h"

namespace pelu::dictation {

class DictationUi {
 public:
  virtual ~DictationUi() = default;

  // Shows a notice of the indicator: picks kind and text from the page texts by
  // the notice type and its argument (a ProblemReason for type 9, a PageReason for
  // type 8), logs a problem notice's key, asks once per program run for the
  // insert permission, and hands the indicator's update (or its hiding) to the
  // main thread. Returns the instant at which the supervisor hides the indicator
  // again, measured from `now`; none clears the deadline (types 0 to 4 and 10).
  virtual std::optional<std::chrono::steady_clock::time_point> show_notice(
      Notice type, std::uint8_t argument, const Texts& texts,
      std::chrono::steady_clock::time_point now) = 0;

  // Shows the answer panel with {"text","model","canInsert","labels"}.
  virtual void show_answer(Json answer) = 0;
  // Orders the answer panel out and clears its answer.
  virtual void hide_answer() = 0;

  // Makes the missing windows dictation, dictation-indicator and dictation-answer
  // (nothing at all while dictation exists).
  virtual void open_dictation_windows() = 0;
  // Destroys dictation, dictation-answer and dictation-indicator, in this order,
  // each only when it exists, without a close request. The supervisor dismisses
  // the answer before and drops the page's channel after.
  virtual void destroy_page_windows() = 0;

  // The window dictation-editor exists.
  virtual bool editor_window_exists() = 0;
  // Remembers the frontmost application, builds the editor when it is missing and
  // shows and focuses it.
  virtual void open_editor() = 0;
  // Hides the editor and gives the focus back to the application it came from.
  virtual void hide_editor() = 0;

  // Computes the armed state from the shared state and whether the dictation
  // page's channel exists, stores it in DictationShared::armed, and applies it
  // (the tray's editor item, the armed activity, the paste-last shortcut and the
  // restore shortcut).
  virtual void update_armed(bool page_channel_exists) = 0;
  // Ends the armed activity, if one is held (the supervisor's release).
  virtual void end_armed_activity() = 0;
};

class DictationShortcuts {
 public:
  virtual ~DictationShortcuts() = default;
  // Registers "Escape" while `on`, unregisters it otherwise (only when that differs
  // from its registration). The supervisor passes on = a run can be cancelled, or
  // it holds an answer for the answer panel.
  virtual void update_escape_shortcut(bool on) = 0;
  // Registers "ctrl+super+z" exactly while dictation is armed and the restore
  // record holds both texts.
  virtual void update_restore_shortcut() = 0;
};

}  // namespace pelu::dictation
