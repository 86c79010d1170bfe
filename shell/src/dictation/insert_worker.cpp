#include "pelu/shell/dictation/insert_worker.h"

#include <array>
#include <string_view>
#include <system_error>

#include "pelu/audio_capture/thread_name.h"
#include "pelu/dictation/platform/ax_selection.h"
#include "pelu/log/log.h"

namespace pelu::dictation {

namespace {

using platform::AXUIElementRef;

constexpr std::array<std::string_view, 3> kTextRoles = {"AXTextArea", "AXComboBox", "AXTextField"};
constexpr std::array<std::string_view, 11> kNonTextRoles = {
    "AXList",    "AXCell",    "AXTable",      "AXImage",       "AXButton", "AXWindow",
    "AXWebArea", "AXOutline", "AXStaticText", "AXApplication", "AXRow"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto item : list) {
    if (item == value) return true;
  }
  return false;
}

void wipe(std::string& text) { wipe_string(text); }

}  // namespace

InsertWorker::InsertWorker(InsertServices services, std::shared_ptr<DictationShared> shared)
    : services_(std::move(services)), shared_(std::move(shared)) {}

std::optional<DictationMsg> InsertWorker::perform(InsertRequest request) {
  check_late_copy();
  switch (request.kind()) {
    case InsertKind::InsertLast: {
      auto outcome = insert_last_text();
      if (!outcome) return std::nullopt;
      if (!*outcome) return msg::Inserted{std::unexpected(InsertFailure::Blocked)};
      return msg::Inserted{**outcome};
    }
    case InsertKind::InsertInto:
      return insert_into(request.pid(), request.activate());
    case InsertKind::ReadSelection:
      return read_selection(request.run());
    case InsertKind::RestoreOriginal: {
      auto restored = restore_original();
      if (!restored) return std::nullopt;
      return *restored;
    }
  }
  return std::nullopt;
}

void InsertWorker::check_late_copy() { guard_.check(services_.pasteboard, services_.clock.now()); }

std::optional<PasteOutcome> InsertWorker::insert_last_text() {
  return shared_->last_text.with([&](HeldText& text) -> std::optional<PasteOutcome> {
    if (!text) return std::nullopt;
    auto services = paste_services();
    return paste_text(services, text->view());
  });
}

msg::Inserted InsertWorker::insert_into(std::int32_t pid, bool activate) {
  if (activate) activate_and_wait(services_.main, services_.clock, pid);
  if (query_frontmost_pid(services_.main, services_.clock) != pid) {
    return msg::Inserted{std::unexpected(InsertFailure::Moved)};
  }
  return shared_->restore.with([&](RestoreRecord& record) -> msg::Inserted {
    if (record.replaced && record.located &&
        reselect_range(services_.ax, record.location, record.replaced->view()) ==
            Reselect::Differs) {
      return msg::Inserted{std::unexpected(InsertFailure::Moved)};
    }
    auto outcome = insert_last_text();
    if (!outcome || !*outcome) return msg::Inserted{std::unexpected(InsertFailure::Blocked)};
    if (record.replaced) {
      // Lock order: the restore record's lock (held) before the last text's.
      shared_->last_text.with([&](HeldText& text) {
        if (text) replace_text(record.inserted, text->view());
      });
    }
    return msg::Inserted{**outcome};
  });
}

Editability InsertWorker::editability_of(const AXUIElementRef& element) {
  if (ax_attribute_settable(services_.ax, element, platform::kAXSelectedTextAttribute))
    return Editability::Yes;
  auto role = cf_string_text(ax_copy_attribute(services_.ax, element, platform::kAXRoleAttribute));
  if (!role) return Editability::Unknown;
  if (one_of(kTextRoles, *role)) {
    return ax_attribute_settable(services_.ax, element, platform::kAXValueAttribute)
               ? Editability::Yes
               : Editability::Unknown;
  }
  if (one_of(kNonTextRoles, *role)) return Editability::No;
  return Editability::Unknown;
}

msg::Selection InsertWorker::read_selection(std::uint32_t run) {
  msg::Selection selection;
  selection.run = run;
  selection.pid = query_frontmost_pid(services_.main, services_.clock);
  std::string text;
  if (services_.secure.IsSecureEventInputEnabled()) {
    log::info(kInsertLogTarget, "dictation: selection not readable, secure input");
    selection.located = SelectionMark::Unreadable;
  } else {
    auto element = focused_element(services_.ax);
    bool taken = false;
    if (element) {
      selection.editability = editability_of(*element);
      if (auto selected = ax_selected_text(services_.ax, *element)) {
        if (!selected->empty() ||
            !ax_copy_attribute(services_.ax, *element, platform::kAXDOMClassListAttribute)) {
          taken = true;
          text = std::move(*selected);
          auto range = ax_selected_range(services_.ax, *element);
          if (range && range->first >= 0) {
            selection.located = SelectionMark::Located;
            selection.location = range->first;
          }
        }
      }
    }
    if (!taken) {
      auto services = paste_services();
      text = copy_selection(services, guard_);
      selection.located = SelectionMark::NotLocated;
    }
  }
  shared_->restore.with([&](RestoreRecord& record) {
    wipe_restore_record(record);
    if (selection.located != SelectionMark::Unreadable && !text.empty()) {
      replace_text(record.replaced, text);
      record.located = selection.located == SelectionMark::Located;
      record.location = selection.location;
      record.pid_known = selection.pid.has_value();
      record.pid = selection.pid.value_or(0);
    }
  });
  selection.text = SecretText::take(text);
  wipe(text);
  return selection;
}

std::optional<msg::Restored> InsertWorker::restore_original() {
  return shared_->restore.with([&](RestoreRecord& record) -> std::optional<msg::Restored> {
    if (!record.replaced || !record.inserted) return std::nullopt;
    // The original goes back only over the inserted text: in the application it
    // was read from, and where that text still stands. Anywhere else the paste
    // would land at some other place and the record would be gone; the record
    // stays for another try.
    const auto front = query_frontmost_pid(services_.main, services_.clock);
    const bool same_app = front ? record.pid_known && record.pid == *front : !record.pid_known;
    if (!record.located || !same_app) {
      log::info(kInsertLogTarget, "dictation: original not restored, target moved");
      return msg::Restored{false};
    }
    if (reselect_range(services_.ax, record.location, record.inserted->view()) !=
        Reselect::Selected) {
      log::info(kInsertLogTarget, "dictation: original not restored, inserted text not found");
      return msg::Restored{false};
    }
    auto services = paste_services();
    if (!paste_text(services, record.replaced->view())) return msg::Restored{false};
    wipe_restore_record(record);
    return msg::Restored{true};
  });
}

// The worker holds a sender of its own for its whole run (the queue closes when the last
// sender goes), so it takes it by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void insert_worker(InsertReceiver receiver, DictationSender sender, InsertWorker& worker) {
  while (true) {
    std::optional<InsertRequest> request;
    if (worker.watching_late_copy()) {
      auto received = receiver.receive_until(std::chrono::steady_clock::now() + kLateCopyPoll);
      if (std::holds_alternative<QueueClosed>(received)) break;
      if (std::holds_alternative<TimedOut>(received)) {
        worker.check_late_copy();
        continue;
      }
      request = std::get<InsertRequest>(received);
    } else {
      request = receiver.receive();
      if (!request) break;
    }
    auto reply = worker.perform(*request);
    if (reply && !sender.send(std::move(*reply))) break;
  }
}

std::expected<std::thread, std::string> start_insert_worker(
    InsertReceiver receiver, DictationSender sender, InsertServices services,
    std::shared_ptr<DictationShared> shared) {
  try {
    return std::thread([receiver = std::move(receiver), sender = std::move(sender),
                        services = std::move(services), shared = std::move(shared)]() mutable {
      audio_capture::set_current_thread_name("pelu-dictation-insert");
      InsertWorker worker(std::move(services), std::move(shared));
      insert_worker(std::move(receiver), std::move(sender), worker);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace pelu::dictation
