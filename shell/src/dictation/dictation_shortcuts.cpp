/*
 * Registers and removes the system-wide shortcuts of dictation and turns a key press into a
 * message for the supervisor. set_shortcut pairs a shortcut with a message maker, switch_shortcut
 * does the work, and ShortcutSide decides whether the escape and restore shortcuts are due. A
 * failed switch is logged and returned as false.
 */
#include "pelu/shell/dictation/dictation_shortcuts.h"

#include "pelu/log/log.h"

namespace pelu::dictation {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::dictation";

void warn_failed(std::string_view text, bool on, std::string_view error) {
  log::warn(kTarget, "dictation: shortcut {} on={}: {}", text, on, error);
}

}  // namespace

DictationMsg paste_last_msg() { return msg::PasteLast{}; }
DictationMsg escape_shortcut_msg() { return msg::EscapeShortcut{}; }
DictationMsg restore_original_msg() { return msg::RestoreOriginal{}; }

fw::ShortcutHandler shortcut_handler(DictationSender sender, ShortcutMessageMaker maker) {
  return [sender = std::move(sender), maker](const fw::Shortcut&, fw::ShortcutEvent event) {
    // The release arrives as an event too; dropping it keeps a press and its release from sending
    // two messages.
    if (event.state != fw::ShortcutState::Pressed) return;
    send_dictation_msg(sender, maker());
  };
}

bool set_shortcut(const std::weak_ptr<fw::App>& app, const DictationSender& sender,
                  std::string_view text, bool on, ShortcutMessageMaker maker) {
  return switch_shortcut(app, text, on,
                         on ? shortcut_handler(sender, maker) : fw::ShortcutHandler{});
}

bool switch_shortcut(const std::weak_ptr<fw::App>& app, std::string_view text, bool on,
                     fw::ShortcutHandler handler) {
  auto shortcut = fw::parse_shortcut(text);
  if (!shortcut) {
    warn_failed(text, on, shortcut.error());
    return false;
  }
  auto handle = app.lock();
  if (!handle) {
    warn_failed(text, on, fw::app_gone_error().message);
    return false;
  }
  auto& service = handle->global_shortcuts();
  auto done = on ? service.register_shortcut(*shortcut, std::move(handler))
                 : service.unregister_shortcut(*shortcut);
  if (!done) {
    warn_failed(text, on, done.error().message);
    return false;
  }
  return true;
}

ShortcutSide::ShortcutSide(std::weak_ptr<fw::App> app, DictationSender sender,
                           std::shared_ptr<DictationShared> shared)
    : app_(std::move(app)), sender_(std::move(sender)), shared_(std::move(shared)) {}

void ShortcutSide::update_escape_shortcut(bool on) {
  // A text that does not parse counts as not registered.
  bool registered = false;
  if (auto shortcut = fw::parse_shortcut(kEscapeShortcutText)) {
    if (auto handle = app_.lock()) registered = handle->global_shortcuts().is_registered(*shortcut);
  }
  // Acts only on a difference, so a shortcut that is already on is not registered a second time.
  if (registered != on) set_shortcut(app_, sender_, kEscapeShortcutText, on, escape_shortcut_msg);
}

// The shortcut is wanted only while dictation is armed and both texts of the last replacement are
// held, since restoring needs the pair.
void ShortcutSide::update_restore_shortcut() {
  const bool restorable = shared_->restore.with([](const RestoreRecord& record) {
    return record.replaced.has_value() && record.inserted.has_value();
  });
  const bool wanted = shared_->armed.load() && restorable;
  if (wanted == restore_registered_) return;
  // The flag follows only a switch that worked. If registering fails, it stays false, still
  // differs from wanted, and the next call tries again.
  if (set_shortcut(app_, sender_, kRestoreShortcutText, wanted, restore_original_msg))
    restore_registered_ = wanted;
}

}  // namespace pelu::dictation
