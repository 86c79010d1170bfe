#pragma once
// The dictation shortcuts: "Escape" cancels a run or closes the answer panel,
// "ctrl+super+v" inserts the last text again, "ctrl+super+z" puts back the text
// that a command run replaced. Each exists only while it applies; they are
// switched through the framework's global-shortcut service, which registers on
// the main thread while the caller (the supervisor thread) waits.
//
// Thread: set_shortcut and ShortcutSide run on the supervisor thread (any thread
// but the main thread's event loop would also do; on the main thread the
// registration runs at once). The handler runs wherever the service reports a
// key and only sends a message.

#include <functional>
#include <memory>
#include <string_view>

#include "pelu/framework/app.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/dictation_ui.h"

namespace pelu::dictation {

inline constexpr std::string_view kEscapeShortcutText = "Escape";
inline constexpr std::string_view kPasteLastShortcutText = "ctrl+super+v";
inline constexpr std::string_view kRestoreShortcutText = "ctrl+super+z";

// The message a shortcut sends.
using ShortcutMessageMaker = DictationMsg (*)();
DictationMsg paste_last_msg();
DictationMsg escape_shortcut_msg();
DictationMsg restore_original_msg();

// The handler given to the service: on Pressed it sends the maker's message (a
// closed channel is ignored); Released is ignored.
fw::ShortcutHandler shortcut_handler(DictationSender sender, ShortcutMessageMaker maker);

// Switches one global shortcut on (with a handler holding a clone of `sender`) or
// off; true on success. A text that does not parse, an application that is gone,
// a main thread that does not answer and a refusal of the service log the warning
// "dictation: shortcut {text} on={on}: {error}" and give false.
bool set_shortcut(const std::weak_ptr<fw::App>& app, const DictationSender& sender,
                  std::string_view text, bool on, ShortcutMessageMaker maker);

// set_shortcut with a handler of the caller's own.
bool switch_shortcut(const std::weak_ptr<fw::App>& app, std::string_view text, bool on,
                     fw::ShortcutHandler handler);

// The supervisor's shortcut side: the Escape and restore shortcuts in line with
// its state. Owned by the supervisor's state; the restore shortcut's remembered
// registration changes only on success, so a failed switch is tried again at the
// next call.
class ShortcutSide final : public DictationShortcuts {
 public:
  ShortcutSide(std::weak_ptr<fw::App> app, DictationSender sender,
               std::shared_ptr<DictationShared> shared);

  // Registers "Escape" while `on`, unregisters it otherwise, when the service's
  // registration differs.
  void update_escape_shortcut(bool on) override;
  // "ctrl+super+z" exactly while armed and the restore record holds both texts.
  void update_restore_shortcut() override;

  bool restore_registered() const { return restore_registered_; }

 private:
  const std::weak_ptr<fw::App> app_;
  const DictationSender sender_;
  const std::shared_ptr<DictationShared> shared_;
  bool restore_registered_ = false;
};

}  // namespace pelu::dictation
