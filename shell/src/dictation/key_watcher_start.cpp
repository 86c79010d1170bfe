#include "pelu/shell/dictation/key_watcher_start.h"

namespace pelu::dictation {

KeyWatcherLink key_watcher_link(DictationSender sender, std::shared_ptr<DictationShared> shared) {
  auto armed_of = shared;
  return {[sender = std::move(sender)](KeyKind kind, KeyWatcherLink::Instant at) {
            return sender.send(msg::KeyEvent{kind, at});
          },
          [armed_of] { return armed_of->armed.load(); },
          [shared = std::move(shared)] { return shared->shutting_down.load(); }};
}

std::expected<std::thread, std::string> start_dictation_key_watcher(
    platform::CoreGraphicsEvents& cg, platform::AccessibilityTrust& ax, DictationSender sender,
    std::shared_ptr<DictationShared> shared) {
  return start_key_watcher(cg, ax, key_watcher_link(std::move(sender), std::move(shared)));
}

}  // namespace pelu::dictation
