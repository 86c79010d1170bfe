#pragma once
// The dictation supervisor's windows, notices and armed state, on the
// framework's windows: the implementation of DictationUi that setup hands to the
// supervisor.
//
// Thread: every member on the supervisor thread ("pelu-dictation"); the window
// work goes to the main thread without waiting, the paste-last shortcut's switch
// waits for the main thread's answer.

#include <functional>
#include <memory>
#include <optional>

#include "pelu/platform/process_activities.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/dictation_start.h"
#include "pelu/shell/dictation/dictation_ui.h"
#include "pelu/shell/dictation/dictation_windows.h"
#include "pelu/shell/dictation/notices.h"

namespace pelu::shell {

inline constexpr const char* kPasteLastShortcut = "ctrl+super+v";
inline constexpr const char* kArmedActivityReason = "Pelu-Med: Diktat bereit";

// Registers (true) or unregisters (false) the paste-last shortcut; true when the
// switch took effect.
using PasteLastSwitch = std::function<bool(bool on)>;

// The paste-last shortcut on the application's global shortcuts; a press sends
// PasteLast.
PasteLastSwitch global_paste_last_switch(std::weak_ptr<fw::App> app,
                                         dictation::DictationSender sender);

// The window side that dictation's start makes: the windows of the server from
// `parts`, the paste-last shortcut on the global shortcuts, and the window-event
// hooks (DictationWindowHooks) registered for the main window and the editor.
// Main thread.
std::shared_ptr<dictation::DictationUi> make_window_ui(const dictation::DictationParts& parts);

class WindowDictationUi final : public dictation::DictationUi {
 public:
  WindowDictationUi(std::weak_ptr<fw::App> app, DictationWindowContext context,
                    std::shared_ptr<dictation::DictationShared> shared,
                    std::shared_ptr<dictation::DictationShortcuts> shortcuts,
                    PasteLastSwitch paste_last);
  ~WindowDictationUi() override;

  std::optional<std::chrono::steady_clock::time_point> show_notice(
      dictation::Notice type, std::uint8_t argument, const dictation::Texts& texts,
      std::chrono::steady_clock::time_point now) override;
  void show_answer(Json answer) override;
  void hide_answer() override;
  void open_dictation_windows() override;
  void destroy_page_windows() override;
  bool editor_window_exists() override;
  void open_editor() override;
  void hide_editor() override;
  void update_armed(bool page_channel_exists) override;
  void end_armed_activity() override;

 private:
  std::weak_ptr<fw::App> app_;
  DictationWindowContext context_;
  std::shared_ptr<dictation::DictationShared> shared_;
  std::shared_ptr<dictation::DictationShortcuts> shortcuts_;
  PasteLastSwitch paste_last_;
  NoticeState notices_;
  platform::ActivityToken armed_activity_;
  platform::ProcessActivities* activities_ = nullptr;  // the one that began armed_activity_
  bool paste_last_registered_ = false;
};

}  // namespace pelu::shell
