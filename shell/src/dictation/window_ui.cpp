/*
 * Connects dictation to the desktop windows, the tray menu and the system. make_window_ui gathers
 * the context and page hooks, creates the UI object and registers the hooks that window events
 * call. The UI object holds the app weakly and locks it for the length of a call, so its window
 * calls do nothing once the app is gone. update_armed combines the shared flags into one armed
 * state and brings the menu item, the system activity and the shortcuts into line with it.
 */
#include "pelu/shell/dictation/window_ui.h"

#include "pelu/log/log.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/dictation/dictation_shortcuts.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/dictation/panels.h"
#include "pelu/shell/tray_menus/tray_menu.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {
constexpr const char* kDictationTarget = "pelu_med_desktop_lib::dictation";
}  // namespace

PasteLastSwitch global_paste_last_switch(std::weak_ptr<fw::App> app,
                                         dictation::DictationSender sender) {
  // The returned switch reports whether the shortcut change succeeded; update_armed relies on that
  // to decide whether to try again.
  return [app = std::move(app), sender = std::move(sender)](bool on) {
    return dictation::set_shortcut(app, sender, kPasteLastShortcut, on, dictation::paste_last_msg);
  };
}

std::shared_ptr<dictation::DictationUi> make_window_ui(const dictation::DictationParts& parts) {
  auto app = parts.app.lock();
  // Without a living app there is nothing to attach to, so the caller gets a null UI.
  if (!app) return nullptr;
  DictationWindowContext context;
  context.server_url = parts.server_url;
  context.auth_url = parts.auth_url;
  context.app_version = app_version(*app);
  context.on_dictation_page_load = dictation::dictation_page_load_hook(parts.handle.sender);
  context.on_editor_page_load = dictation::editor_page_load_hook(parts.handle.sender);
  auto paste_last = global_paste_last_switch(parts.app, parts.handle.sender);
  auto ui = std::make_shared<WindowDictationUi>(parts.app, context, parts.handle.shared,
                                                parts.shortcuts, std::move(paste_last));

  // What the window events of the main window and the editor ask of dictation.
  auto hooks = std::make_shared<DictationWindowHooks>();
  // The same condition as for armed, but without the page channel: the app keeps running in the
  // background even while no page is listening.
  hooks->keeps_app_running = [shared = parts.handle.shared] {
    return shared->enabled.load() &&
           shared->page_status.load() !=
               static_cast<std::uint8_t>(dictation::PageStatus::Disabled) &&
           (shared->chosen.load() || shared->available.load());
  };
  // The hooks are handed to the app itself, so they refer back to it weakly and do not keep it
  // alive.
  hooks->hide_editor = [weak = parts.app, editor = parts.handle.shared->editor] {
    if (auto a = weak.lock()) shell::hide_editor(a, editor);
  };
  hooks->set_editor_focused = [editor = parts.handle.shared->editor](bool focused) {
    editor->focused.store(focused);
  };
  app->manage(std::move(hooks));
  return ui;
}

WindowDictationUi::WindowDictationUi(std::weak_ptr<fw::App> app, DictationWindowContext context,
                                     std::shared_ptr<dictation::DictationShared> shared,
                                     std::shared_ptr<dictation::DictationShortcuts> shortcuts,
                                     PasteLastSwitch paste_last)
    : app_(std::move(app)),
      context_(std::move(context)),
      shared_(std::move(shared)),
      shortcuts_(std::move(shortcuts)),
      paste_last_(std::move(paste_last)) {}

// Ends the activity in case the object goes away while still armed.
WindowDictationUi::~WindowDictationUi() { end_armed_activity(); }

std::optional<std::chrono::steady_clock::time_point> WindowDictationUi::show_notice(
    dictation::Notice type, std::uint8_t argument, const dictation::Texts& texts,
    std::chrono::steady_clock::time_point now) {
  auto app = app_.lock();
  if (!app) return std::nullopt;
  // Updates notices_, whose deadline is then returned so that the caller knows when the notice is
  // due to end.
  shell::show_notice(app, texts, notices_, static_cast<std::uint8_t>(type), argument, now);
  return notices_.deadline;
}

void WindowDictationUi::show_answer(Json answer) {
  auto app = app_.lock();
  if (!app) return;
  // The answer is turned into a string before posting, so the task carries its own copy of the
  // content.
  app->post_to_window(kDictationAnswerLabel, [json = answer.dump()](fw::App& a, fw::Window&) {
    shell::show_answer(a, json);
  });
}

void WindowDictationUi::hide_answer() {
  if (auto app = app_.lock()) shell::hide_answer(app);
}

void WindowDictationUi::open_dictation_windows() {
  if (auto app = app_.lock()) shell::open_dictation_windows(app, context_);
}

void WindowDictationUi::destroy_page_windows() {
  if (auto app = app_.lock()) close_dictation_windows(app);
}

bool WindowDictationUi::editor_window_exists() {
  auto app = app_.lock();
  return app && app->get_window(kDictationEditorLabel) != nullptr;
}

void WindowDictationUi::open_editor() {
  if (auto app = app_.lock())
    shell::open_editor(app, context_, shared_ ? shared_->editor : nullptr);
}

void WindowDictationUi::hide_editor() {
  if (auto app = app_.lock()) shell::hide_editor(app, shared_ ? shared_->editor : nullptr);
}

void WindowDictationUi::update_armed(bool page_channel_exists) {
  auto app = app_.lock();
  if (!app || !shared_) return;
  // Either chosen or available is enough for the last part. With a page channel, enabled set, a
  // status other than Disabled and chosen set, dictation is armed even before the page has been
  // Ready.
  const bool armed =
      page_channel_exists && shared_->enabled.load() &&
      shared_->page_status.load() != static_cast<std::uint8_t>(dictation::PageStatus::Disabled) &&
      (shared_->chosen.load() || shared_->available.load());
  shared_->armed.store(armed);
  if (auto items = app->try_state<ServerItems>(); items && items->dictation_editor) {
    items->dictation_editor->set_enabled(armed);
  }
  if (!armed) {
    end_armed_activity();
  } else if (!armed_activity_) {
    activities_ = dictation_desktop(*app).activities;
    if (activities_) {
      armed_activity_ = activities_->beginActivityWithOptions(
          platform::NSActivityUserInitiatedAllowingIdleSystemSleep, kArmedActivityReason);
    }
  }
  // The flag follows only after the switch succeeds. If registering fails, it stays false and the
  // next update tries again.
  if (armed != paste_last_registered_) {
    if (paste_last_ && paste_last_(armed)) paste_last_registered_ = armed;
    log::info(kDictationTarget, "dictation: armed={}", armed);
  }
  // Runs on each update that gets this far, not just when the armed state changes.
  if (shortcuts_) shortcuts_->update_restore_shortcut();
}

void WindowDictationUi::end_armed_activity() {
  if (!armed_activity_) return;
  if (activities_) activities_->endActivity(std::move(armed_activity_));
  // Leaves an empty token behind, so a second call returns at once and a later arming can begin a
  // new activity.
  armed_activity_ = platform::ActivityToken();
}

}  // namespace pelu::shell
