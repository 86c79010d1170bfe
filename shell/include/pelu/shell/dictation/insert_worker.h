#pragma once
// The insert worker: the one thread ("pelu-dictation-insert") through which
// dictation acts inside other applications. It takes InsertRequest words from
// the supervisor one at a time: insert the last text into the frontmost
// application (kind 0) or into a given one (kind 1), read the frontmost
// application's selection (kind 2), put back the text that a command run
// replaced (kind 3); each request with a result is answered with Inserted,
// Selection or Restored on the supervisor's channel. It owns the contents of the
// restore record.
//
// Thread: the worker's thread alone runs InsertWorker; start_insert_worker on any
// thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pelu/dictation/platform/copy_selection.h"
#include "pelu/dictation/platform/insert_main.h"
#include "pelu/dictation/platform/pasteboard_paste.h"
#include "pelu/platform/accessibility.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/insert_request.h"

namespace pelu::dictation {

// What the worker uses of the system; everything must outlive the worker.
struct InsertServices {
  platform::Accessibility& ax;
  platform::NSPasteboard& pasteboard;
  platform::CoreGraphicsEvents& keys;
  platform::SecureInput& secure;
  InsertClock& clock;
  InsertMain main;
};

class InsertWorker {
 public:
  InsertWorker(InsertServices services, std::shared_ptr<DictationShared> shared);
  InsertWorker(const InsertWorker&) = delete;
  InsertWorker& operator=(const InsertWorker&) = delete;

  // Performs one request; the reply, when the request has one.
  std::optional<DictationMsg> perform(InsertRequest request);
  // Undoes a late copy answer that arrived since the last look; see LateCopyGuard.
  void check_late_copy();
  bool watching_late_copy() const { return guard_.armed(); }

  // The steps, for the requests and the tests.
  // None when there is no last text; otherwise the paste outcome.
  std::optional<PasteOutcome> insert_last_text();
  msg::Inserted insert_into(std::int32_t pid, bool activate);
  msg::Selection read_selection(std::uint32_t run);
  std::optional<msg::Restored> restore_original();

 private:
  Editability editability_of(const platform::AXUIElementRef& element);
  PasteServices paste_services() {
    return {services_.pasteboard, services_.keys, services_.secure, services_.clock};
  }

  InsertServices services_;
  std::shared_ptr<DictationShared> shared_;
  LateCopyGuard guard_;
};

// How often the worker looks at the pasteboard while it watches for a late copy.
inline constexpr std::chrono::milliseconds kLateCopyPoll{20};

// The body of "pelu-dictation-insert": performs requests in order until the
// channel closes or a reply cannot be sent.
void insert_worker(InsertReceiver receiver, DictationSender sender, InsertWorker& worker);

// Starts the thread "pelu-dictation-insert"; the error text when it cannot start.
std::expected<std::thread, std::string> start_insert_worker(
    InsertReceiver receiver, DictationSender sender, InsertServices services,
    std::shared_ptr<DictationShared> shared);

}  // namespace pelu::dictation
