#pragma once
// The key watcher thread of dictation's setup: a KeyWatcher whose events go to the
// supervisor's channel and whose flags are those of DictationShared.
//
// Thread: called on the main thread at setup; the thread it starts owns the
// watcher and holds the sender and the shared record until it ends.

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "pelu/dictation/keys/key_watcher.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_shared.h"

namespace pelu::dictation {

// The watcher's link: KeyEvent messages on `sender` (false once the supervisor is
// gone), `armed` and `shutting_down` of the shared record, read without a lock.
KeyWatcherLink key_watcher_link(DictationSender sender, std::shared_ptr<DictationShared> shared);

// Starts "pelu-dictation-keys"; the platform services must outlive it.
std::expected<std::thread, std::string> start_dictation_key_watcher(
    platform::CoreGraphicsEvents& cg, platform::AccessibilityTrust& ax, DictationSender sender,
    std::shared_ptr<DictationShared> shared);

}  // namespace pelu::dictation
