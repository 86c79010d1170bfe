#pragma once
// The simulated desktop that text insertion works against: the applications
// with their process ids, which one is frontmost, each one's focused text field
// (role, value, selection, settable attributes, DOM class list), the general
// pasteboard (items, types, data, change count, the history of writes), secure
// keyboard entry, and what the applications do with the key events that reach
// them.
//
// Key events come from the simulated keyboard (SimKeyboard): what the user types
// and what the program posts with CGEventPost, each after it passed the event
// taps, are handed to key_arrived. A Command+V makes the frontmost application
// paste the pasteboard's text over its selection (after its paste delay, when it
// reads the pasteboard); a Command+C makes it copy its selection (after its copy delay, or never).
// Delayed answers are due on the model's clock and happen at the first call into
// the model at or after their time, so a test that steps its clock decides when
// an application answers; nothing here sleeps or runs a thread.
//
// The model stands in for three services at once, each through its own face:
// accessibility(), pasteboard() and secure_input().
//
// Thread safety: every member may be called from any thread; one mutex guards the
// whole model.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pelu/platform/accessibility.h"
#include "pelu/platform/pasteboard.h"
#include "pelu/platform/secure_input.h"
#include "pelu/platform/sim/sim_keyboard.h"

namespace pelu::platform::sim {

// The focused element of an application.
struct SimTextField {
  std::string role = "AXTextField";
  std::u16string value;
  CFRange selection;
  std::set<std::string> settable{"AXValue", "AXSelectedText", "AXSelectedTextRange"};
  // AXDOMClassList; none when the element has no such attribute.
  std::optional<std::vector<std::string>> dom_classes;
  // AXSelectedText answers an empty text whatever is selected (as web areas do).
  bool hides_selected_text = false;
};

enum class SimCopyAnswer { Answer, Never };

struct SimApp {
  std::int32_t pid = 0;
  std::string name;
  // None: no focused element.
  std::optional<SimTextField> field;
  // Time between the Command+V and the moment the application reads the pasteboard.
  std::chrono::milliseconds paste_delay{0};
  SimCopyAnswer copy = SimCopyAnswer::Answer;
  std::chrono::milliseconds copy_delay{0};
  // Command+C copies this file URL in place of the selected text (a file manager).
  std::optional<std::string> copy_file_url;
  // The number of pastes and copies the application made.
  int pastes = 0;
  int copies = 0;
};

// One entry of an item: a type and its data; none for a type whose data the item
// cannot give.
struct SimPasteboardEntry {
  std::string type;
  std::optional<PasteboardBytes> data;
  bool operator==(const SimPasteboardEntry&) const = default;
};
using SimPasteboardItem = std::vector<SimPasteboardEntry>;

// One change of the pasteboard: the change count after it, who made it
// ("program", "control", "app <pid>") and the items it left, as their types.
struct SimPasteboardWrite {
  std::int64_t change_count = 0;
  std::string by;
  std::vector<std::vector<std::string>> types;
};

class SimDesktop {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  SimDesktop();
  ~SimDesktop();
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  Accessibility& accessibility();
  NSPasteboard& pasteboard();
  SecureInput& secure_input();

  // The model's time; the system's monotonic clock unless a test sets its own.
  void set_clock(Clock clock);

  // Applications. Adding one with a pid that exists replaces it (its counters
  // start again).
  void put_app(SimApp app);
  std::optional<SimApp> app(std::int32_t pid);
  void set_frontmost(std::optional<std::int32_t> pid);
  std::optional<std::int32_t> frontmost();
  // NSRunningApplication activateWithOptions: makes the application frontmost;
  // false when there is no such application or activation is refused.
  bool activate(std::int32_t pid);
  void set_activation_refused(bool refused);
  // Sets the focused field's value and selection (the user editing).
  bool edit_field(std::int32_t pid, std::u16string value, CFRange selection);

  // Accessibility knobs: trust; an attribute read answering an error (together
  // with a value when with_value); no system-wide element.
  void set_trusted(bool trusted);
  void fail_attribute(std::string attribute, AXError error, bool with_value = false);
  void clear_attribute_failures();
  void set_system_wide_fails(bool fails);
  // Elements the program holds now.
  int live_elements() const;
  // The messaging time-out last set on a system-wide element, in seconds.
  std::optional<float> messaging_timeout();

  // Pasteboard, as another application writes it.
  void set_pasteboard(std::vector<SimPasteboardItem> items, std::string by = "control");
  std::vector<SimPasteboardItem> pasteboard_items();
  std::int64_t change_count();
  std::vector<SimPasteboardWrite> pasteboard_history();
  void fail_next_set_string(bool fail);
  void fail_next_write(bool fail);

  void set_secure_input(bool on);

  // A key event that passed the event taps reaches the frontmost application: a
  // key-down of V or C with the Command flag pastes or copies (after the
  // application's delay).
  void key_arrived(const SimKeyEvent& event);

 private:
  class Ax;
  class Pasteboard;
  class Item;
  class Secure;
  struct Element;
  struct Due {
    std::chrono::steady_clock::time_point at;
    std::uint64_t order;
    std::int32_t pid;
    enum class Kind { Paste, Copy } kind;
  };

  std::chrono::steady_clock::time_point now_locked() const;
  void run_due_locked();
  void paste_locked(SimApp& app);
  void copy_locked(SimApp& app);
  void clear_locked(std::string by);
  void record_write_locked(std::string by);
  SimApp* front_app_locked();
  std::optional<std::string> string_locked() const;

  mutable std::mutex mutex_;  // guards everything below
  Clock clock_;
  std::map<std::int32_t, SimApp> apps_;
  std::optional<std::int32_t> frontmost_;
  bool activation_refused_ = false;
  bool trusted_ = true;
  std::map<std::string, std::pair<AXError, bool>, std::less<>> attribute_failures_;
  bool system_wide_fails_ = false;
  std::optional<float> messaging_timeout_;
  std::vector<SimPasteboardItem> items_;
  std::int64_t change_count_ = 0;
  std::vector<SimPasteboardWrite> history_;
  bool fail_set_string_ = false;
  bool fail_write_ = false;
  bool secure_input_ = false;
  std::vector<Due> due_;
  std::uint64_t due_order_ = 0;

  std::shared_ptr<std::atomic<int>>
      live_elements_;  // shared with the elements, which may outlive the model
  std::unique_ptr<Ax> ax_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<Secure> secure_;
};

}  // namespace pelu::platform::sim
