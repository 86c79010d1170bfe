#include "pelu/dictation/platform/copy_selection.h"

#include <algorithm>

#include "pelu/log/log.h"

namespace pelu::dictation {

void LateCopyGuard::arm(platform::NSPasteboard& pasteboard, PasteboardSnapshot snapshot,
                        std::int64_t count, InsertInstant until, InsertInstant now) {
  check(pasteboard, now);
  disarm();
  snapshot_ = std::move(snapshot);
  count_ = count;
  until_ = until;
  armed_ = true;
}

bool LateCopyGuard::check(platform::NSPasteboard& pasteboard, InsertInstant now) {
  if (!armed_) return false;
  const std::int64_t count = pasteboard.changeCount();
  if (count == count_ + 1) {
    restore_pasteboard(pasteboard, snapshot_);
    log::info(kInsertLogTarget, "dictation: late copy answer undone");
    disarm();
    return true;
  }
  if (count != count_ || now >= until_) disarm();
  return false;
}

void LateCopyGuard::disarm() {
  drop_pasteboard_snapshot(snapshot_);
  armed_ = false;
}

std::string copy_selection(PasteServices& services, LateCopyGuard& guard) {
  platform::NSPasteboard& pasteboard = services.pasteboard;
  // An earlier late answer is undone before this copy notes the pasteboard.
  guard.check(pasteboard, services.clock.now());
  wait_modifiers_released(services.keys, services.clock);
  PasteboardSnapshot first = snapshot_pasteboard(pasteboard);
  const std::int64_t count = pasteboard.changeCount();
  if (!post_command_key(services.keys, kKeyC)) {
    // Some of the events may have gone out: the guard undoes a copy they caused.
    guard.arm(pasteboard, std::move(first), count, services.clock.now() + kLateCopyGuard,
              services.clock.now());
    return {};
  }
  const InsertInstant posted = services.clock.now();
  while (pasteboard.changeCount() == count) {
    if (services.clock.now() - posted >= kCopyWait) {
      guard.arm(pasteboard, std::move(first), count, posted + kLateCopyGuard, services.clock.now());
      return {};
    }
    services.clock.sleep_for(kCopyPoll);
  }
  services.clock.sleep_for(kCopySettle);
  PasteboardSnapshot second = snapshot_pasteboard(pasteboard);
  const bool file =
      std::any_of(second.items.begin(), second.items.end(), [](const PasteboardItemSnapshot& item) {
        return std::any_of(item.entries.begin(), item.entries.end(), [](const auto& entry) {
          return entry.first == platform::NSPasteboardTypeFileURL;
        });
      });
  std::optional<std::string> text = pasteboard.stringForType(platform::NSPasteboardTypeString);
  restore_pasteboard(pasteboard, first);
  drop_pasteboard_snapshot(first);
  drop_pasteboard_snapshot(second);
  std::string out;
  if (text && !file) out = std::move(*text);
  if (text) {
    volatile char* bytes = text->data();
    for (std::size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
  }
  return out;
}

}  // namespace pelu::dictation
