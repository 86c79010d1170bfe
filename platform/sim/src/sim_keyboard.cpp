/*
 * Models the macOS keyboard path in memory: event sources, taps, run loops, hot keys and a final
 * receiver. Events from key_event and CGEventPost join one queue, pending_. The front event goes
 * to matching taps in taps_ order, on the thread running each tap's loop in CFRunLoopRunInMode;
 * when no tap is left for it, deliver_ready logs it and calls the receiver. mutex_ guards the
 * shared state and is released around callbacks, so they may call back in. A change that can free
 * a waiting event has to call deliver_ready, or the queue stalls.
 */
#include "pelu/platform/sim/sim_keyboard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

namespace pelu::platform {

// The system's objects as the simulation keeps them.
struct CGEvent {
  sim::SimKeyEvent event;
};

struct CGEventSourceObject {
  CGEventSourceStateID state = kCGEventSourceStatePrivate;
};

struct CGEventTapProxyObject {};

// Stays in taps_ until refs drops to zero, so an invalidated tap is still listed but gets no
// events. A disabled tap can be enabled again; an invalidated one can't.
struct CFMachPort {
  std::uint64_t id = 0;
  CGEventTapLocation location = kCGSessionEventTap;
  CGEventTapPlacement placement = kCGHeadInsertEventTap;
  CGEventTapOptions options = kCGEventTapOptionDefault;
  CGEventMask mask = 0;
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
  bool enabled = true;
  bool valid = true;
  bool disabled_by_timeout = false;
  bool disabled_by_user_input = false;
  int refs = 1;                     // the creator's, and one per run-loop source
  std::deque<CGEventType> notices;  // disable notices for the callback
  std::uint64_t swallowed = 0;
  std::uint64_t passed = 0;
};

// Holds one reference on its port from creation to release. While loop is null the source is in no
// run loop and doesn't make its tap eligible for events.
struct CFRunLoopSource {
  CFMachPort* port = nullptr;
  CFRunLoop* loop = nullptr;
  std::string mode;
  bool released = false;
};

struct CFRunLoop {
  std::thread::id thread;
};

}  // namespace pelu::platform

namespace pelu::platform::sim {

namespace {

// Limits both delivered_ and posted_: the 257th event pushes out the first.
constexpr std::size_t kRecordLimit = 256;

struct NamedKey {
  const char* name;
  CGKeyCode code;
};

// Serves lookups in both directions. Keep the array size equal to the number of entries: a spare
// slot would have a null name, which key_code_for_name would then compare against. One-character
// names double as the text a key types, see typed_text.
constexpr std::array<NamedKey, 60> kKeys{{
    {"a", 0},
    {"s", 1},
    {"d", 2},
    {"f", 3},
    {"h", 4},
    {"g", 5},
    {"z", 6},
    {"x", 7},
    {"c", 8},
    {"v", 9},
    {"b", 11},
    {"q", 12},
    {"w", 13},
    {"e", 14},
    {"r", 15},
    {"y", 16},
    {"t", 17},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"6", 22},
    {"5", 23},
    {"9", 25},
    {"7", 26},
    {"8", 28},
    {"0", 29},
    {"o", 31},
    {"u", 32},
    {"i", 34},
    {"p", 35},
    {"return", 36},
    {"l", 37},
    {"j", 38},
    {"k", 40},
    {"n", 45},
    {"m", 46},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"escape", 53},
    {"right_command", 54},
    {"command", 55},
    {"shift", 56},
    {"capslock", 57},
    {"option", 58},
    {"control", 59},
    {"right_shift", 60},
    {"right_option", 61},
    {"right_control", 62},
    {"fn", 63},
    {"enter", 76},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"minus", 27},
    {"equal", 24},
    {"period", 47},
    {"comma", 43},
}};

constexpr CGKeyCode kCapsLock = 57;

// Caps lock needs its own test because modifier_flag_of_key gives 0 for it.
bool is_modifier(CGKeyCode key) { return modifier_flag_of_key(key) != 0 || key == kCapsLock; }

}  // namespace

std::optional<CGKeyCode> key_code_for_name(std::string_view name) {
  for (const auto& k : kKeys) {
    if (name == k.name) return k.code;
  }
  return std::nullopt;
}

std::string key_name_for_code(CGKeyCode key) {
  for (const auto& k : kKeys) {
    if (k.code == key) return k.name;
  }
  // Codes 0 to 9 are all in the table, so a number returned here has at least two digits and
  // typed_text can't take it for a one-character key.
  return std::to_string(key);
}

// Left and right keys share one flag. Caps lock is left out because its flag follows a toggle and
// not the held key.
CGEventFlags modifier_flag_of_key(CGKeyCode key) {
  switch (key) {
    case 63:
      return kCGEventFlagMaskSecondaryFn;
    case 59:
    case 62:
      return kCGEventFlagMaskControl;
    case 58:
    case 61:
      return kCGEventFlagMaskAlternate;
    case 56:
    case 60:
      return kCGEventFlagMaskShift;
    case 55:
    case 54:
      return kCGEventFlagMaskCommand;
    default:
      return 0;
  }
}

std::string typed_text(CGKeyCode key, CGEventFlags flags) {
  if (flags & (kCGEventFlagMaskControl | kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand))
    return {};
  if (key == kVK_Space) return " ";
  if (key == kVK_Return || key == kVK_ANSI_KeypadEnter) return "\n";
  std::string name = key_name_for_code(key);
  // Only keys named by a single character type something, so "a" and "1" do while "tab" and
  // "comma" give an empty string.
  if (name.size() != 1) return {};
  char c = name[0];
  // Shift and caps lock each give capitals, and both together still do. Digits are unaffected:
  // shift with "1" stays "1".
  if (c >= 'a' && c <= 'z' && (flags & (kCGEventFlagMaskShift | kCGEventFlagMaskAlphaShift))) {
    c = static_cast<char>(c - 'a' + 'A');
  }
  return std::string(1, c);
}

SimKeyboard::SimKeyboard() : clock_([] { return std::chrono::steady_clock::now(); }) {}

// Frees run-loop sources and taps that were not released, so their pointers must not be used
// afterwards. Events and event sources are not tracked here and stay with their holders.
SimKeyboard::~SimKeyboard() {
  for (auto* s : sources_) delete s;
  for (auto* t : taps_) delete t;
}

// ---- event source state -------------------------------------------------------------

CGEventFlags SimKeyboard::flags_locked() const {
  // The caps lock flag comes from the toggle and stays on after the key is up. The others come
  // from held keys: with both shift keys (56 and 60) down, letting go of one keeps the shift flag.
  CGEventFlags flags = caps_lock_ ? kCGEventFlagMaskAlphaShift : 0;
  for (const auto& [key, down] : down_) {
    if (down) flags |= modifier_flag_of_key(key);
  }
  return flags;
}

CGEventFlags SimKeyboard::CGEventSourceFlagsState(CGEventSourceStateID) {
  std::lock_guard lock(mutex_);
  return flags_locked();
}

bool SimKeyboard::CGEventSourceKeyState(CGEventSourceStateID, CGKeyCode key) {
  std::lock_guard lock(mutex_);
  // Only key_event changes down_, so a posted key-down doesn't make the key count as held. A key
  // that was never touched reads as up.
  auto it = down_.find(key);
  return it != down_.end() && it->second;
}

double SimKeyboard::CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID, CGEventType type) {
  std::lock_guard lock(mutex_);
  // A large number of seconds stands for "not in recent time": it is returned before the first
  // key-down and for other event types. Posted events and modifier keys don't reset the time.
  if (type != kCGEventKeyDown || !last_key_down_) return 1.0e6;
  return std::chrono::duration<double>(clock_() - *last_key_down_).count();
}

// ---- events ---------------------------------------------------------------------------

CGEventSourceRef SimKeyboard::CGEventSourceCreate(CGEventSourceStateID state) {
  std::lock_guard lock(mutex_);
  ++live_sources_;
  return new CGEventSourceObject{state};
}

CGEventRef SimKeyboard::CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode key, bool key_down) {
  {
    std::lock_guard lock(mutex_);
    // Each failure uses up one from failing_events_, so a count of 2 fails two calls and the third
    // works.
    if (failing_events_ > 0) {
      --failing_events_;
      return nullptr;
    }
  }
  auto* e = new CGEvent;
  // Modifier keys get the same type for press and release, so key_down has no effect on them. The
  // flags are not filled in from the held keys; the caller sets them with CGEventSetFlags.
  e->event.type =
      is_modifier(key) ? kCGEventFlagsChanged : (key_down ? kCGEventKeyDown : kCGEventKeyUp);
  e->event.key = key;
  return e;
}

CGEventType SimKeyboard::CGEventGetType(CGEventRef event) {
  return event ? event->event.type : kCGEventNull;
}
CGEventFlags SimKeyboard::CGEventGetFlags(CGEventRef event) {
  return event ? event->event.flags : 0;
}
void SimKeyboard::CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (event) event->event.flags = flags;
}

std::int64_t SimKeyboard::CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  if (!event) return 0;
  if (field == kCGKeyboardEventKeycode) return event->event.key;
  if (field == kCGKeyboardEventAutorepeat) return event->event.autorepeat ? 1 : 0;
  return 0;
}

void SimKeyboard::CGEventPost(CGEventTapLocation, CGEventRef event) {
  if (!event) return;
  std::unique_lock lock(mutex_);
  // Either right is enough. Without both, the event is dropped and only counted, as the call has
  // no result to report it with.
  if (!post_access_ && !accessibility_) {
    ++dropped_posts_;
    return;
  }
  // The queue gets a copy, so the caller still owns its event and has to release it. A posted
  // event passes through taps but skips the hot-key matching and key state in key_event.
  SimKeyEvent e = event->event;
  e.posted = true;
  posted_.push_back(e);
  if (posted_.size() > kRecordLimit) posted_.pop_front();
  enqueue_locked(e);
  deliver_ready(lock);
}

bool SimKeyboard::CGPreflightPostEventAccess() {
  std::lock_guard lock(mutex_);
  return post_access_;
}

bool SimKeyboard::AXIsProcessTrusted() {
  std::lock_guard lock(mutex_);
  return accessibility_;
}

// ---- taps -------------------------------------------------------------------------------

CFMachPortRef SimKeyboard::CGEventTapCreate(CGEventTapLocation location,
                                            CGEventTapPlacement placement,
                                            CGEventTapOptions options, CGEventMask mask,
                                            CGEventTapCallBack callback, void* user_info) {
  std::lock_guard lock(mutex_);
  // An active filter needs accessibility or the right to post events.
  if (std::exchange(fail_tap_create_, false)) return nullptr;
  if (!callback || (options == kCGEventTapOptionDefault && !accessibility_ && !post_access_))
    return nullptr;
  auto* port = new CFMachPort;
  port->id = next_id_++;
  port->location = location;
  port->placement = placement;
  port->options = options;
  port->mask = mask;
  port->callback = callback;
  port->user_info = user_info;
  // taps_ order is the order in which taps see an event, so the newest head-inserted tap comes
  // first and an appended one last.
  if (placement == kCGHeadInsertEventTap) {
    taps_.insert(taps_.begin(), port);
  } else {
    taps_.push_back(port);
  }
  return port;
}

void SimKeyboard::CGEventTapEnable(CFMachPortRef tap, bool enable) {
  std::unique_lock lock(mutex_);
  if (!tap || !tap->valid) return;
  // Enabling clears the recorded reasons but leaves unread notices in place. Disabling can free
  // the front event if it was waiting for this tap, hence deliver_ready below.
  tap->enabled = enable;
  if (enable) tap->disabled_by_timeout = tap->disabled_by_user_input = false;
  wake_.notify_all();
  deliver_ready(lock);
}

bool SimKeyboard::CGEventTapIsEnabled(CFMachPortRef tap) {
  std::lock_guard lock(mutex_);
  return tap && tap->valid && tap->enabled;
}

void SimKeyboard::CFMachPortInvalidate(CFMachPortRef port) {
  std::unique_lock lock(mutex_);
  if (!port || !port->valid) return;
  // Only marks the tap as dead. The memory stays until the creator and all sources have released
  // it, so the pointer remains usable for CFRelease.
  port->valid = false;
  port->enabled = false;
  port->notices.clear();
  deliver_ready(lock);
}

CFRunLoopSourceRef SimKeyboard::CFMachPortCreateRunLoopSource(void*, CFMachPortRef port, CFIndex) {
  std::lock_guard lock(mutex_);
  // The exchange comes first, so the scripted failure is used up even when the port is null or
  // invalid.
  if (std::exchange(fail_source_create_, false) || !port || !port->valid) return nullptr;
  auto* source = new CFRunLoopSource;
  source->port = port;
  ++port->refs;
  sources_.push_back(source);
  return source;
}

CFRunLoopRef SimKeyboard::CFRunLoopGetCurrent() {
  std::lock_guard lock(mutex_);
  // One loop per thread, created on first use and owned by the keyboard. The unique_ptr keeps its
  // address fixed while the map grows.
  auto& loop = loops_[std::this_thread::get_id()];
  if (!loop) {
    loop = std::make_unique<CFRunLoop>();
    loop->thread = std::this_thread::get_id();
  }
  return loop.get();
}

void SimKeyboard::CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                     CFRunLoopMode mode) {
  std::unique_lock lock(mutex_);
  if (!loop || !source || source->released) return;
  source->loop = loop;
  // The mode is copied and later compared by content, not by pointer. A source has one loop and
  // one mode, so adding it again moves it.
  source->mode = mode ? mode : "";
  wake_.notify_all();
}

void SimKeyboard::CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                        CFRunLoopMode) {
  std::unique_lock lock(mutex_);
  if (!source || source->loop != loop) return;
  // The tap may now be in no loop, so an event waiting for it can move on to the next tap or the
  // receiver.
  source->loop = nullptr;
  deliver_ready(lock);
}

// Gives up one reference and deletes the tap with the last one. Creator and sources may release in
// either order; after this call the port may be gone.
void SimKeyboard::free_port_locked(CFMachPort* port) {
  if (--port->refs > 0) return;
  for (auto& p : pending_) std::erase(p.visited, port->id);
  taps_.erase(std::remove(taps_.begin(), taps_.end(), port), taps_.end());
  delete port;
}

void SimKeyboard::CFRelease(CGEventSourceRef source) {
  if (!source) return;
  delete source;
  std::lock_guard lock(mutex_);
  --live_sources_;
}

void SimKeyboard::CFRelease(CGEventRef event) { delete event; }

void SimKeyboard::CFRelease(CFMachPortRef port) {
  std::unique_lock lock(mutex_);
  if (!port) return;
  free_port_locked(port);
  deliver_ready(lock);
}

void SimKeyboard::CFRelease(CFRunLoopSourceRef source) {
  std::unique_lock lock(mutex_);
  if (!source) return;
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  // Read before the delete, as the source holds the only link to the port whose reference is given
  // up next.
  CFMachPort* port = source->port;
  delete source;
  free_port_locked(port);
  deliver_ready(lock);
}

// Finds the first tap that still has to see this event: valid, enabled, interested in its type,
// not yet visited and in some run loop. That loop may belong to another thread, so callers that
// run callbacks must also check that the tap is theirs.
CFMachPort* SimKeyboard::next_tap_locked(const Pending& pending) const {
  for (auto* tap : taps_) {
    if (!tap->valid || !tap->enabled || !(tap->mask & CGEventMaskBit(pending.event.type))) continue;
    if (std::find(pending.visited.begin(), pending.visited.end(), tap->id) != pending.visited.end())
      continue;
    // A tap whose source is in no run loop never gets to see anything.
    bool in_loop = std::any_of(sources_.begin(), sources_.end(), [tap](const CFRunLoopSource* s) {
      return s->port == tap && s->loop;
    });
    if (in_loop) return tap;
  }
  return nullptr;
}

void SimKeyboard::enqueue_locked(const SimKeyEvent& event) {
  pending_.push_back({event, {}, false});
  wake_.notify_all();
}

// Hands events from the front of the queue to the receiver until one is in a callback or still
// needs a tap. Order is strict: later events wait behind it even if no tap wants them. The lock
// must be held on entry and is held again on return.
void SimKeyboard::deliver_ready(std::unique_lock<std::mutex>& lock) {
  // The receiver runs unlocked and may post or press keys, which leads back here. The inner call
  // returns at once and the outer loop picks up the new event, so order is kept and there is no
  // recursion.
  if (delivering_) return;
  delivering_ = true;
  while (!pending_.empty()) {
    Pending& front = pending_.front();
    if (front.busy || next_tap_locked(front)) break;
    // Copy the event and remove it before unlocking, since front refers into the queue and other
    // threads may change it meanwhile.
    SimKeyEvent event = front.event;
    pending_.pop_front();
    delivered_.push_back(event);
    if (delivered_.size() > kRecordLimit) delivered_.pop_front();
    // A copy, so the receiver can be replaced with set_receiver while this one is still running.
    Receiver receiver = receiver_;
    lock.unlock();
    if (receiver) receiver(event);
    lock.lock();
  }
  delivering_ = false;
  wake_.notify_all();
}

CFRunLoopRunResult SimKeyboard::CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                   bool return_after_source_handled) {
  // Waiting uses real time and not clock_, so a test clock doesn't shorten it. A negative time
  // counts as zero, and work that is ready is still handled in that case.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, seconds)));
  const std::string wanted = mode ? mode : "";
  std::unique_lock lock(mutex_);
  auto loop_it = loops_.find(std::this_thread::get_id());
  // A thread that never called CFRunLoopGetCurrent has no loop and therefore no sources.
  if (loop_it == loops_.end()) return kCFRunLoopRunFinished;
  CFRunLoop* loop = loop_it->second.get();
  auto has_source = [&] {
    return std::any_of(sources_.begin(), sources_.end(), [&](const CFRunLoopSource* s) {
      return s->loop == loop && s->mode == wanted;
    });
  };
  if (!has_source()) return kCFRunLoopRunFinished;
  // True if the tap has a source in this thread's loop under the wanted mode; its callback must
  // run in no other place.
  auto ours = [&](const CFMachPort* port) {
    return std::any_of(sources_.begin(), sources_.end(), [&](const CFRunLoopSource* s) {
      return s->port == port && s->loop == loop && s->mode == wanted;
    });
  };
  CGEventTapProxyObject proxy;
  bool handled = false;
  for (;;) {
    bool did = false;
    // The system's notices first: a tap that was switched off learns it.
    for (auto* tap : taps_) {
      // Notices ignore the tap's mask and enabled flag, since a tap that was just switched off
      // must still hear of it.
      if (!tap->valid || tap->notices.empty() || !ours(tap)) continue;
      CGEventType notice = tap->notices.front();
      tap->notices.pop_front();
      CGEventTapCallBack callback = tap->callback;
      void* user_info = tap->user_info;
      lock.unlock();
      CGEvent event;
      callback(&proxy, notice, &event, user_info);
      lock.lock();
      did = true;
      // taps_ may have changed while the lock was released, so leave the loop here and start over
      // instead of using its iterator.
      break;
    }
    if (!did && !pending_.empty() && !pending_.front().busy) {
      // If the next tap belongs to another loop or mode, the event is left alone and this thread
      // waits. Skipping ahead would break the tap order.
      CFMachPort* tap = next_tap_locked(pending_.front());
      if (tap && ours(tap)) {
        Pending& front = pending_.front();
        front.busy = true;
        front.visited.push_back(tap->id);
        // The callback may release its own tap, so the pointer can't be used afterwards. The id is
        // looked up again for the counters.
        const std::uint64_t tap_id = tap->id;
        CGEventTapCallBack callback = tap->callback;
        void* user_info = tap->user_info;
        CGEvent event{front.event};
        lock.unlock();
        CGEventRef result = callback(&proxy, event.event.type, &event, user_info);
        lock.lock();
        // The front is still this event: nothing else takes a busy front.
        Pending& same = pending_.front();
        same.busy = false;
        auto counted =
            std::find_if(taps_.begin(), taps_.end(), [&](auto* t) { return t->id == tap_id; });
        // A null result swallows the event: later taps and the receiver don't see it.
        if (result == nullptr) {
          if (counted != taps_.end()) ++(*counted)->swallowed;
          pending_.pop_front();
        } else {
          if (counted != taps_.end()) ++(*counted)->passed;
          // The callback's changes are written back, so the next tap or the receiver sees them.
          // With taps A and B, A's version goes to B, and what B returns is delivered.
          same.event = result->event;
        }
        deliver_ready(lock);
        did = true;
      }
    }
    if (did) {
      handled = true;
      if (return_after_source_handled) return kCFRunLoopRunHandledSource;
      continue;
    }
    // A callback or another thread may have removed the last source. Nothing could arrive then, so
    // return instead of waiting for the deadline.
    if (!has_source()) return kCFRunLoopRunFinished;
    // Checked only after a pass that found nothing to do, so ready events are handled even past
    // the deadline.
    if (std::chrono::steady_clock::now() >= deadline) break;
    wake_.wait_until(lock, deadline);
  }
  (void)handled;
  return kCFRunLoopRunTimedOut;
}

// ---- the keyboard ---------------------------------------------------------------------

void SimKeyboard::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  // Must be callable, as there is no fallback to real time here. It runs with mutex_ held, so it
  // must not call back into the keyboard.
  clock_ = std::move(clock);
}

void SimKeyboard::key_event(CGKeyCode key, bool down, bool autorepeat) {
  std::unique_lock lock(mutex_);
  auto& state = down_[key];
  if (autorepeat) {
    // Only a key that is held can repeat, and modifiers don't repeat.
    if (!state || is_modifier(key)) return;
  } else {
    // A second press without a release, or a release of a key that is up, changes nothing and
    // sends no event.
    if (state == down) return;
    state = down;
  }
  if (key == kCapsLock && down && !autorepeat) caps_lock_ = !caps_lock_;
  SimKeyEvent event;
  event.key = key;
  event.autorepeat = autorepeat;
  // Taken after the state change, so pressing shift sends an event with the shift flag set, and
  // releasing the only held shift sends one without it.
  event.flags = flags_locked();
  if (is_modifier(key)) {
    event.type = kCGEventFlagsChanged;
  } else {
    event.type = down ? kCGEventKeyDown : kCGEventKeyUp;
    if (down) last_key_down_ = clock_();
  }
  // A hot key takes its key-down and the matching key-up; repeats go nowhere.
  if (event.type == kCGEventKeyDown || event.type == kCGEventKeyUp) {
    std::shared_ptr<HotKeyHandler> handler;
    if (event.type == kCGEventKeyDown) {
      if (auto held = hotkey_held_.find(key); held != hotkey_held_.end()) {
        if (autorepeat) return;
      }
      constexpr CGEventFlags kHotKeyMods = kCGEventFlagMaskControl | kCGEventFlagMaskAlternate |
                                           kCGEventFlagMaskShift | kCGEventFlagMaskCommand;
      for (const auto& [id, hk] : hotkeys_) {
        // The four modifiers must match exactly, so a hot key on Command-V doesn't fire for
        // Command-Shift-V. Fn and caps lock are masked out and don't matter.
        if (hk.key == key && hk.modifiers == (event.flags & kHotKeyMods)) {
          hotkey_held_[key] = id;
          handler = hk.handler;
          break;
        }
      }
      if (handler) {
        // Unlocked so the handler may use the keyboard. The shared pointer keeps it alive even if
        // it unregisters itself. Returning here keeps the event from taps and receiver.
        lock.unlock();
        (*handler)(true);
        return;
      }
    } else if (auto held = hotkey_held_.find(key); held != hotkey_held_.end()) {
      // The release is matched by key alone, so letting go of Command first doesn't lose it. If
      // the hot key was unregistered in between, the key-up is still held back but no handler
      // runs.
      auto hk = hotkeys_.find(held->second);
      hotkey_held_.erase(held);
      if (hk != hotkeys_.end()) handler = hk->second.handler;
      lock.unlock();
      if (handler) (*handler)(false);
      return;
    }
  }
  enqueue_locked(event);
  deliver_ready(lock);
}

void SimKeyboard::press(CGKeyCode key) { key_event(key, true, false); }
void SimKeyboard::release(CGKeyCode key) { key_event(key, false, false); }
void SimKeyboard::repeat(CGKeyCode key, int count) {
  for (int i = 0; i < count; ++i) key_event(key, true, true);
}

std::vector<CGKeyCode> SimKeyboard::keys_down() const {
  std::lock_guard lock(mutex_);
  std::vector<CGKeyCode> keys;
  for (const auto& [key, down] : down_) {
    if (down) keys.push_back(key);
  }
  return keys;
}

void SimKeyboard::set_accessibility_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  accessibility_ = trusted;
}

void SimKeyboard::set_post_event_access(bool allowed) {
  std::lock_guard lock(mutex_);
  post_access_ = allowed;
}

std::vector<SimTapInfo> SimKeyboard::taps() const {
  std::lock_guard lock(mutex_);
  std::vector<SimTapInfo> out;
  for (const auto* t : taps_) {
    bool in_loop = std::any_of(sources_.begin(), sources_.end(),
                               [t](const CFRunLoopSource* s) { return s->port == t && s->loop; });
    // Taps that are invalidated but not yet released are listed too, with valid false.
    out.push_back({t->id, t->location, t->placement, t->options, t->mask, t->enabled, t->valid,
                   in_loop, t->disabled_by_timeout, t->disabled_by_user_input, t->swallowed,
                   t->passed});
  }
  return out;
}

std::size_t SimKeyboard::live_taps() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

void SimKeyboard::disable_taps(CGEventType reason) {
  std::unique_lock lock(mutex_);
  for (auto* tap : taps_) {
    if (!tap->valid || !tap->enabled) continue;
    // Only switches the tap off and queues the notice. The callback hears of it later, on the
    // thread that runs the tap's loop.
    tap->enabled = false;
    if (reason == kCGEventTapDisabledByTimeout) {
      tap->disabled_by_timeout = true;
    } else {
      tap->disabled_by_user_input = true;
    }
    tap->notices.push_back(reason);
  }
  wake_.notify_all();
  // Events that were waiting for these taps can now move on.
  deliver_ready(lock);
}

void SimKeyboard::fail_next(std::string_view call) {
  std::lock_guard lock(mutex_);
  if (call == "CGEventTapCreate") fail_tap_create_ = true;
  if (call == "CFMachPortCreateRunLoopSource") fail_source_create_ = true;
}

std::size_t SimKeyboard::waiting_events() const {
  std::lock_guard lock(mutex_);
  // Includes an event whose tap callback is still running.
  return pending_.size();
}

void SimKeyboard::set_receiver(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
}

std::vector<SimKeyEvent> SimKeyboard::delivered() const {
  std::lock_guard lock(mutex_);
  return {delivered_.begin(), delivered_.end()};
}

void SimKeyboard::clear_delivered() {
  std::lock_guard lock(mutex_);
  delivered_.clear();
}

std::vector<SimKeyEvent> SimKeyboard::posted() const {
  std::lock_guard lock(mutex_);
  return {posted_.begin(), posted_.end()};
}

void SimKeyboard::fail_next_events(int count) {
  std::lock_guard lock(mutex_);
  // Sets the number of failures and doesn't add to an earlier one; 0 ends them.
  failing_events_ = count;
}

std::size_t SimKeyboard::live_sources() const {
  std::lock_guard lock(mutex_);
  // Counts event sources from CGEventSourceCreate, not run-loop sources.
  return live_sources_;
}

std::size_t SimKeyboard::dropped_posts() const {
  std::lock_guard lock(mutex_);
  return dropped_posts_;
}

std::uint64_t SimKeyboard::register_hotkey(CGEventFlags modifiers, CGKeyCode key,
                                           HotKeyHandler handler) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, hk] : hotkeys_) {
    // 0 means refused because the same key and modifiers are already registered.
    if (hk.key == key && hk.modifiers == modifiers) return 0;
  }
  std::uint64_t id = next_id_++;
  hotkeys_[id] = {modifiers, key, std::make_shared<HotKeyHandler>(std::move(handler))};
  return id;
}

bool SimKeyboard::unregister_hotkey(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // A held hot key stays in hotkey_held_, so key_event still holds back its key-up.
  return hotkeys_.erase(id) > 0;
}

std::vector<SimKeyboard::HotKeyInfo> SimKeyboard::hotkeys() const {
  std::lock_guard lock(mutex_);
  std::vector<HotKeyInfo> out;
  out.reserve(hotkeys_.size());
  for (const auto& [id, hk] : hotkeys_) out.push_back({id, hk.modifiers, hk.key});
  return out;
}

}  // namespace pelu::platform::sim
