/*
 * Keeps a small desktop in memory (apps with an optional text field, a pasteboard, a secure-input
 * flag) and answers macOS-style accessibility and pasteboard calls from it. Ax, Pasteboard, Item
 * and Secure hold a reference to the SimDesktop and work on its members under its mutex_.
 * Command-C and Command-V arrive through key_arrived, which queues delayed work for the app in
 * front. No thread runs that work: many calls start with run_due_locked, which catches up with the
 * clock. Functions ending in _locked expect mutex_ to be held. Pasteboard changes are logged in
 * history_ with the change count and their source.
 */
#include "pelu/platform/sim/sim_desktop.h"

#include <algorithm>

#include "pelu/platform/cf_string.h"

namespace pelu::platform::sim {

namespace {

PasteboardBytes bytes_of(std::string_view text) {
  return PasteboardBytes(text.begin(), text.end());
}

// Offsets count UTF-16 units. Call range_fits first: a negative location would become a huge
// size_t and make substr throw. The view points into value, so copy it before value changes.
std::u16string_view range_of(const std::u16string& value, CFRange range) {
  return std::u16string_view(value).substr(static_cast<std::size_t>(range.location),
                                           static_cast<std::size_t>(range.length));
}

// An empty range at the very end fits, so a caret behind the last unit is valid. For a value of 5
// units, {5, 0} and {2, 3} pass while {3, 3} fails.
bool range_fits(const std::u16string& value, CFRange range) {
  return range.location >= 0 && range.length >= 0 &&
         range.location + range.length <= static_cast<std::int64_t>(value.size());
}

}  // namespace

// A handle that names its target by pid instead of pointing at it. Field handles look the app up
// again on each use, so they see its current text and turn invalid when the app no longer has a
// field. System-wide handles carry pid 0.
struct SimDesktop::Element final : AXUIElement {
  enum class Kind { SystemWide, Field };
  Element(std::shared_ptr<std::atomic<int>> counter, Kind kind, std::int32_t pid)
      : counter_(std::move(counter)), kind(kind), pid(pid) {
    counter_->fetch_add(1);
  }
  ~Element() override { counter_->fetch_sub(1); }
  // Shared with the desktop, so an element that outlives the SimDesktop can still decrement it.
  std::shared_ptr<std::atomic<int>> counter_;
  const Kind kind;
  const std::int32_t pid;
};

// ---- Accessibility -------------------------------------------------------------

class SimDesktop::Ax final : public Accessibility {
 public:
  explicit Ax(SimDesktop& d) : d_(d) {}

  bool AXIsProcessTrusted() override {
    std::lock_guard lock(d_.mutex_);
    return d_.trusted_;
  }

  AXUIElementRef AXUIElementCreateSystemWide() override {
    std::lock_guard lock(d_.mutex_);
    if (d_.system_wide_fails_) return nullptr;
    return std::make_shared<Element>(d_.live_elements_, Element::Kind::SystemWide, 0);
  }

  AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element, float timeout_s) override {
    std::lock_guard lock(d_.mutex_);
    const auto* e = dynamic_cast<const Element*>(element.get());
    if (!e || timeout_s < 0) return kAXErrorIllegalArgument;
    // A field element also gets success, but only the timeout of the system-wide element is
    // recorded.
    if (e->kind == Element::Kind::SystemWide) d_.messaging_timeout_ = timeout_s;
    return kAXErrorSuccess;
  }

  AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                        std::optional<CFValue>& value) override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    // Cleared before the checks, so an early error can't leave the caller with the value of a
    // previous call.
    value.reset();
    const auto* e = dynamic_cast<const Element*>(element.get());
    if (!e) return kAXErrorIllegalArgument;
    // Do the normal read before looking for a scripted failure, because fail_attribute can ask for
    // an error together with a value. With with_value true the caller gets the scripted error and
    // whatever was read here; with false, the error alone.
    AXError error = read(*e, attribute, value);
    if (auto it = d_.attribute_failures_.find(attribute); it != d_.attribute_failures_.end()) {
      if (!it->second.second) value.reset();
      return it->second.first;
    }
    return error;
  }

  AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element, std::string_view attribute,
                                         bool& settable) override {
    std::lock_guard lock(d_.mutex_);
    settable = false;
    const auto* e = dynamic_cast<const Element*>(element.get());
    if (!e) return kAXErrorIllegalArgument;
    // The system-wide element answers with success and settable false, not with an error.
    if (e->kind == Element::Kind::SystemWide) return kAXErrorSuccess;
    const SimTextField* field = field_of(*e);
    if (!field) return kAXErrorInvalidUIElement;
    settable = field->settable.contains(std::string(attribute));
    return kAXErrorSuccess;
  }

  AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element,
                                                     std::string_view attribute,
                                                     const CFValue& parameter,
                                                     std::optional<CFValue>& value) override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    value.reset();
    const auto* e = dynamic_cast<const Element*>(element.get());
    if (!e) return kAXErrorIllegalArgument;
    // Scripted failures win over the checks below, and the value stays empty here whatever
    // with_value said.
    if (auto it = d_.attribute_failures_.find(attribute); it != d_.attribute_failures_.end()) {
      return it->second.first;
    }
    if (attribute != kAXStringForRangeParameterizedAttribute)
      return kAXErrorParameterizedAttributeUnsupported;
    const SimTextField* field = field_of(*e);
    if (!field) return kAXErrorInvalidUIElement;
    auto range = AXValueGetRange(parameter);
    if (!range || !range_fits(field->value, *range)) return kAXErrorIllegalArgument;
    value = CFString{std::u16string(range_of(field->value, *range))};
    return kAXErrorSuccess;
  }

  AXError AXUIElementSetAttributeValue(const AXUIElementRef& element, std::string_view attribute,
                                       const CFValue& value) override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    const auto* e = dynamic_cast<const Element*>(element.get());
    if (!e) return kAXErrorIllegalArgument;
    SimTextField* field = field_of(*e);
    // No field can mean two things: the system-wide element has nothing to write, or a field
    // element has lost its field.
    if (!field)
      return e->kind == Element::Kind::SystemWide ? kAXErrorAttributeUnsupported
                                                  : kAXErrorInvalidUIElement;
    // Checked before the value's type, so a read-only attribute gives this error for good and bad
    // values alike. Being listed in settable is not enough: names other than the two below still
    // end as unsupported.
    if (!field->settable.contains(std::string(attribute))) return kAXErrorAttributeUnsupported;
    if (attribute == kAXSelectedTextRangeAttribute) {
      auto range = AXValueGetRange(value);
      if (!range || !range_fits(field->value, *range)) return kAXErrorIllegalArgument;
      field->selection = *range;
      return kAXErrorSuccess;
    }
    if (attribute == kAXValueAttribute) {
      const auto* text = std::get_if<CFString>(&value);
      if (!text) return kAXErrorIllegalArgument;
      field->value = text->units;
      // The old selection may not fit the new text, so the caret goes behind the last unit:
      // setting "abc" leaves {3, 0}.
      field->selection = {static_cast<std::int64_t>(field->value.size()), 0};
      return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
  }

 private:
  // The pointer leads into d_.apps_, so use it only while mutex_ is held and drop it before the
  // call returns.
  SimTextField* field_of(const Element& e) {
    if (e.kind != Element::Kind::Field) return nullptr;
    auto it = d_.apps_.find(e.pid);
    if (it == d_.apps_.end() || !it->second.field) return nullptr;
    return &*it->second.field;
  }

  AXError read(const Element& e, std::string_view attribute, std::optional<CFValue>& value) {
    if (e.kind == Element::Kind::SystemWide) {
      if (attribute != kAXFocusedUIElementAttribute) return kAXErrorAttributeUnsupported;
      // Focus is worked out from the app in front on each read. The new handle keeps that app's
      // pid, so it stays with this app when another one comes to the front.
      SimApp* app = d_.front_app_locked();
      if (!app || !app->field) return kAXErrorNoValue;
      value = AXUIElementRef(
          std::make_shared<Element>(d_.live_elements_, Element::Kind::Field, app->pid));
      return kAXErrorSuccess;
    }
    const SimTextField* field = field_of(e);
    if (!field) return kAXErrorInvalidUIElement;
    if (attribute == kAXRoleAttribute) {
      value = CFString{utf16_from_utf8(field->role)};
    } else if (attribute == kAXValueAttribute) {
      value = CFString{field->value};
    } else if (attribute == kAXSelectedTextAttribute) {
      // A hidden or out-of-range selection reads as an empty string with success. By this
      // attribute alone a caller can't tell it from a plain caret.
      value = CFString{field->hides_selected_text || !range_fits(field->value, field->selection)
                           ? std::u16string()
                           : std::u16string(range_of(field->value, field->selection))};
    } else if (attribute == kAXSelectedTextRangeAttribute) {
      // Reported as stored, even with hides_selected_text set, so a caller can see a nonzero
      // length next to an empty selected text.
      value = AXValue{AXValueType::kAXValueCFRangeType, field->selection};
    } else if (attribute == kAXDOMClassListAttribute && field->dom_classes) {
      // Without a class list the attribute is unsupported, while a list with no entries still
      // gives an empty array.
      CFStringArray classes;
      for (const auto& c : *field->dom_classes)
        classes.items.push_back(CFString{utf16_from_utf8(c)});
      value = std::move(classes);
    } else {
      return kAXErrorAttributeUnsupported;
    }
    return kAXErrorSuccess;
  }

  SimDesktop& d_;
};

// ---- Pasteboard ----------------------------------------------------------------

class SimDesktop::Item final : public NSPasteboardItem {
 public:
  // An item works on its own copy of the entries. Edits reach the pasteboard only through
  // writeObjects, and later pasteboard changes don't reach the item.
  Item(SimDesktop& d, SimPasteboardItem entries) : d_(d), entries_(std::move(entries)) {}

  std::vector<std::string> types() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.type);
    return out;
  }
  std::optional<PasteboardBytes> dataForType(std::string_view type) override {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      // An entry may list a type without data; the result is then empty, just as for an unknown
      // type.
      if (e.type == type) return e.data;
    }
    return std::nullopt;
  }
  bool setString_forType(std::string_view text, std::string_view type) override {
    {
      // The one-shot failure flag belongs to the desktop, so its lock gets a scope of its own and
      // is released before put locks the item. The two locks are never held together, so they
      // can't deadlock against each other.
      std::lock_guard lock(d_.mutex_);
      if (d_.fail_set_string_) {
        d_.fail_set_string_ = false;
        return false;
      }
    }
    return put(type, bytes_of(text));
  }
  bool setData_forType(const PasteboardBytes& data, std::string_view type) override {
    return put(type, data);
  }

  SimPasteboardItem entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  // Overwrites an entry of the same type in place, so put adds no duplicate types and the order of
  // first setting is kept.
  bool put(std::string_view type, PasteboardBytes data) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
      if (e.type == type) {
        e.data = std::move(data);
        return true;
      }
    }
    entries_.push_back({std::string(type), std::move(data)});
    return true;
  }

  SimDesktop& d_;
  std::mutex mutex_;  // guards entries_
  SimPasteboardItem entries_;
};

class SimDesktop::Pasteboard final : public NSPasteboard {
 public:
  explicit Pasteboard(SimDesktop& d) : d_(d) {}

  std::int64_t changeCount() override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    return d_.change_count_;
  }
  std::int64_t clearContents() override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    // Clearing raises the change count and writeObjects does not. Clearing at count 4 and then
    // writing therefore logs two entries, both with count 5.
    d_.clear_locked("program");
    return d_.change_count_;
  }
  std::vector<NSPasteboardItemRef> pasteboardItems() override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    std::vector<NSPasteboardItemRef> out;
    out.reserve(d_.items_.size());
    for (const auto& item : d_.items_) out.push_back(std::make_shared<Item>(d_, item));
    return out;
  }
  NSPasteboardItemRef newPasteboardItem() override {
    return std::make_shared<Item>(d_, SimPasteboardItem{});
  }
  bool writeObjects(const std::vector<NSPasteboardItemRef>& items) override {
    std::vector<SimPasteboardItem> written;
    // Copy the entries of all items before changing anything, so a null item or one of another
    // class fails the call with nothing written. entries locks each item, so this is also done
    // before mutex_ is taken.
    for (const auto& item : items) {
      auto* own = dynamic_cast<Item*>(item.get());
      if (!own) return false;
      written.push_back(own->entries());
    }
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    if (d_.fail_write_) {
      d_.fail_write_ = false;
      return false;
    }
    // Adds to what is already there. A caller that wants only its own items on the pasteboard has
    // to call clearContents first.
    for (auto& item : written) d_.items_.push_back(std::move(item));
    d_.record_write_locked("program");
    return true;
  }
  std::optional<std::string> stringForType(std::string_view type) override {
    std::lock_guard lock(d_.mutex_);
    d_.run_due_locked();
    if (d_.items_.empty()) return std::nullopt;
    // Only the first item is searched, so text held by a later item is not found.
    for (const auto& e : d_.items_.front()) {
      if (e.type == type && e.data) return std::string(e.data->begin(), e.data->end());
    }
    return std::nullopt;
  }

 private:
  SimDesktop& d_;
};

// ---- Secure input and keyboard events ------------------------------------------

class SimDesktop::Secure final : public SecureInput {
 public:
  explicit Secure(SimDesktop& d) : d_(d) {}
  bool IsSecureEventInputEnabled() override {
    std::lock_guard lock(d_.mutex_);
    return d_.secure_input_;
  }

 private:
  SimDesktop& d_;
};

// ---- The model -----------------------------------------------------------------

SimDesktop::SimDesktop()
    : live_elements_(std::make_shared<std::atomic<int>>(0)),
      ax_(std::make_unique<Ax>(*this)),
      pasteboard_(std::make_unique<Pasteboard>(*this)),
      secure_(std::make_unique<Secure>(*this)) {}

SimDesktop::~SimDesktop() = default;

Accessibility& SimDesktop::accessibility() { return *ax_; }
NSPasteboard& SimDesktop::pasteboard() { return *pasteboard_; }
SecureInput& SimDesktop::secure_input() { return *secure_; }

void SimDesktop::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point SimDesktop::now_locked() const {
  // An empty clock means real time. A custom one is called with mutex_ held.
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void SimDesktop::put_app(SimApp app) {
  std::lock_guard lock(mutex_);
  // Work that is already due acts on the old app before it is replaced. Work due later is tied to
  // the pid and will act on the new app.
  run_due_locked();
  const auto pid = app.pid;
  // The counters start at zero whatever the caller passed in, also when an existing app is
  // replaced.
  app.pastes = 0;
  app.copies = 0;
  apps_[pid] = std::move(app);
}

std::optional<SimApp> SimDesktop::app(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  run_due_locked();
  auto it = apps_.find(pid);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

// Takes a pid without checking it and ignores activation_refused_. For a pid with no app,
// front_app_locked later reports that no app is in front.
void SimDesktop::set_frontmost(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  run_due_locked();
  frontmost_ = pid;
}

std::optional<std::int32_t> SimDesktop::frontmost() {
  std::lock_guard lock(mutex_);
  run_due_locked();
  return frontmost_;
}

bool SimDesktop::activate(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  run_due_locked();
  // A refused activation leaves the app in front unchanged.
  if (activation_refused_ || !apps_.contains(pid)) return false;
  frontmost_ = pid;
  return true;
}

void SimDesktop::set_activation_refused(bool refused) {
  std::lock_guard lock(mutex_);
  activation_refused_ = refused;
}

bool SimDesktop::edit_field(std::int32_t pid, std::u16string value, CFRange selection) {
  std::lock_guard lock(mutex_);
  run_due_locked();
  auto it = apps_.find(pid);
  // The selection is checked against the new text, before value is moved from, and a failed check
  // changes nothing.
  if (it == apps_.end() || !it->second.field || !range_fits(value, selection)) return false;
  it->second.field->value = std::move(value);
  it->second.field->selection = selection;
  return true;
}

void SimDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

// Stays in force until clear_attribute_failures, and a second call for the same attribute replaces
// the first. It affects plain and parameterized reads, not writes or the settable query.
void SimDesktop::fail_attribute(std::string attribute, AXError error, bool with_value) {
  std::lock_guard lock(mutex_);
  attribute_failures_[std::move(attribute)] = {error, with_value};
}

void SimDesktop::clear_attribute_failures() {
  std::lock_guard lock(mutex_);
  attribute_failures_.clear();
}

void SimDesktop::set_system_wide_fails(bool fails) {
  std::lock_guard lock(mutex_);
  system_wide_fails_ = fails;
}

int SimDesktop::live_elements() const { return live_elements_->load(); }

std::optional<float> SimDesktop::messaging_timeout() {
  std::lock_guard lock(mutex_);
  return messaging_timeout_;
}

void SimDesktop::set_pasteboard(std::vector<SimPasteboardItem> items, std::string by) {
  std::lock_guard lock(mutex_);
  run_due_locked();
  // Count and items change as one replacement and give one log entry. The entry is recorded last
  // because it copies both.
  ++change_count_;
  items_ = std::move(items);
  record_write_locked(std::move(by));
}

std::vector<SimPasteboardItem> SimDesktop::pasteboard_items() {
  std::lock_guard lock(mutex_);
  run_due_locked();
  return items_;
}

std::int64_t SimDesktop::change_count() {
  std::lock_guard lock(mutex_);
  run_due_locked();
  return change_count_;
}

std::vector<SimPasteboardWrite> SimDesktop::pasteboard_history() {
  std::lock_guard lock(mutex_);
  run_due_locked();
  return history_;
}

void SimDesktop::fail_next_set_string(bool fail) {
  std::lock_guard lock(mutex_);
  fail_set_string_ = fail;
}

void SimDesktop::fail_next_write(bool fail) {
  std::lock_guard lock(mutex_);
  fail_write_ = fail;
}

void SimDesktop::set_secure_input(bool on) {
  std::lock_guard lock(mutex_);
  secure_input_ = on;
}

SimApp* SimDesktop::front_app_locked() {
  if (!frontmost_) return nullptr;
  auto it = apps_.find(*frontmost_);
  return it == apps_.end() ? nullptr : &it->second;
}

void SimDesktop::clear_locked(std::string by) {
  ++change_count_;
  items_.clear();
  record_write_locked(std::move(by));
}

// Logs the type names of the whole pasteboard after the change, not just those of added items, and
// leaves out the data. Call it once change_count_ and items_ have their new values.
void SimDesktop::record_write_locked(std::string by) {
  SimPasteboardWrite write{change_count_, std::move(by), {}};
  for (const auto& item : items_) {
    std::vector<std::string> types;
    types.reserve(item.size());
    for (const auto& e : item) types.push_back(e.type);
    write.types.push_back(std::move(types));
  }
  history_.push_back(std::move(write));
}

std::optional<std::string> SimDesktop::string_locked() const {
  if (items_.empty()) return std::nullopt;
  for (const auto& e : items_.front()) {
    if (e.type == NSPasteboardTypeString && e.data)
      return std::string(e.data->begin(), e.data->end());
  }
  return std::nullopt;
}

void SimDesktop::key_arrived(const SimKeyEvent& event) {
  constexpr CGKeyCode kC = 8, kV = 9;
  // Key-ups and keys without Command are ignored. Further modifiers make no difference, so
  // Command-Shift-V also pastes.
  if (event.type != kCGEventKeyDown || (event.flags & kCGEventFlagMaskCommand) == 0) return;
  std::lock_guard lock(mutex_);
  run_due_locked();
  SimApp* app = front_app_locked();
  if (!app) return;
  const auto now = now_locked();
  if (event.key == kV) {
    // The target app is fixed now, so a change of front app during the delay doesn't redirect the
    // paste. The text is not fixed: paste_locked reads the pasteboard when the delay is over and
    // inserts what is there then.
    due_.push_back({now + app->paste_delay, due_order_++, app->pid, Due::Kind::Paste});
  } else if (event.key == kC && app->copy == SimCopyAnswer::Answer) {
    due_.push_back({now + app->copy_delay, due_order_++, app->pid, Due::Kind::Copy});
  }
  // An app with zero delay is due at once, so its work is done before this call returns.
  run_due_locked();
}

// Runs all work whose time has come, in order of due time and not of arrival. With a paste queued
// at 0 ms for 50 ms and a copy queued at 20 ms for 30 ms, the copy runs first. Equal times fall
// back to the arrival order.
void SimDesktop::run_due_locked() {
  if (due_.empty()) return;
  const auto now = now_locked();
  std::sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  while (!due_.empty() && due_.front().at <= now) {
    // Copied out because erase destroys the front entry. Work for a pid that has no app is
    // dropped.
    Due due = due_.front();
    due_.erase(due_.begin());
    auto it = apps_.find(due.pid);
    if (it == apps_.end()) continue;
    if (due.kind == Due::Kind::Paste) {
      paste_locked(it->second);
    } else {
      copy_locked(it->second);
    }
  }
}

void SimDesktop::paste_locked(SimApp& app) {
  // Counts the paste command itself, so the number goes up even when there is no text or no field
  // to put it in.
  ++app.pastes;
  auto text = string_locked();
  if (!text || !app.field) return;
  SimTextField& field = *app.field;
  if (!range_fits(field.value, field.selection))
    field.selection = {static_cast<std::int64_t>(field.value.size()), 0};
  const std::u16string units = utf16_from_utf8(*text);
  // Replaces the selected units, or inserts at the caret when the length is 0. With "hello",
  // selection {1, 3} and "XY" on the pasteboard, the text becomes "hXYo" and the caret {3, 0}. The
  // caret moves by UTF-16 units, not by UTF-8 bytes.
  field.value.replace(static_cast<std::size_t>(field.selection.location),
                      static_cast<std::size_t>(field.selection.length), units);
  field.selection = {field.selection.location + static_cast<std::int64_t>(units.size()), 0};
}

void SimDesktop::copy_locked(SimApp& app) {
  const std::string by = "app " + std::to_string(app.pid);
  if (app.copy_file_url) {
    ++app.copies;
    const std::string& url = *app.copy_file_url;
    const auto slash = url.find_last_of('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    ++change_count_;
    items_ = {{{std::string(NSPasteboardTypeFileURL), bytes_of(url)},
               {std::string(NSPasteboardTypeString), bytes_of(name)}}};
    record_write_locked(by);
    return;
  }
  // Copying without a valid selection does nothing at all: the old pasteboard, its change count
  // and app.copies stay as they are. hides_selected_text plays no part here, so text hidden from
  // accessibility can still be copied.
  if (!app.field || app.field->selection.length <= 0 ||
      !range_fits(app.field->value, app.field->selection))
    return;
  ++app.copies;
  const std::string selected = utf8_from_utf16(range_of(app.field->value, app.field->selection));
  ++change_count_;
  items_ = {{{std::string(NSPasteboardTypeString), bytes_of(selected)}}};
  record_write_locked(by);
}

}  // namespace pelu::platform::sim
