/*
 * Clears the dictated text held in the shared state: the destructor wipes both the restore record
 * and the last text, whichever owner lets go last.
 */
#include "pelu/shell/dictation/dictation_shared.h"

namespace pelu::dictation {

void wipe_restore_record(RestoreRecord& record) noexcept {
  wipe_text(record.replaced);
  wipe_text(record.inserted);
  record.located = false;
  record.location = 0;
  record.pid_known = false;
  record.pid = 0;
}

std::shared_ptr<EditorState> new_dictation_slot() { return std::make_shared<EditorState>(); }

DictationShared::~DictationShared() {
  restore.with([](RestoreRecord& record) { wipe_restore_record(record); });
  last_text.with([](HeldText& text) { wipe_text(text); });
}

}  // namespace pelu::dictation
