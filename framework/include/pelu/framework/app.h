#pragma once
// The application handle: windows by label, managed states by type, services,
// the main thread, exit and restart.
//
// Callers on other threads (the rules every runtime keeps):
// - Any thread, never waiting: get_window, window_labels, try_state,
//   run_on_main_thread, deliver_on_main_thread, exit, restart, add_capability,
//   tray, menu_item and the live menu items, store, opener, the dialogs (shown on
//   the main thread, answered on the dialog service's thread), paths, package, args.
// - Any thread, never waiting, on a window: post_to_window queues work that runs
//   on the main thread with the window, when it still exists.
// - Any thread, waiting: a window operation called off the main thread and
//   run_on_main_thread_wait wait for the main thread, a window operation at most
//   kWindowOpTimeout. A time-out does not cancel the work: it may still take effect
//   later; the queued work keeps what it uses by value or through a weak owner.
// - Main thread only: build_window, build_tray, and everything the framework calls
//   (hooks, handlers, the setup function).
// - At exit the runtime stops on the main thread, in this order: the main-thread
//   queue closes (later work is dropped, waits end with AppGone), the windows are
//   destroyed, the managed states are released in the reverse order of their
//   registration, every settings store is saved, tray and menus go, then the
//   application itself. A restart runs the same stop before the program starts
//   again. Nothing may hold the application beyond that: a worker keeps a
//   std::weak_ptr<App> and locks it only for the length of one step.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "pelu/framework/error.h"
#include "pelu/framework/events.h"
#include "pelu/framework/main_thread.h"
#include "pelu/framework/menu.h"
#include "pelu/framework/permissions.h"
#include "pelu/framework/services.h"
#include "pelu/framework/window.h"

namespace pelu::fw {

// Managed states: one value per type, registered once, looked up from any thread.
// The registry keeps the order of registration; release_all() lets go of the
// states in the reverse order, one at a time, on the calling thread.
class StateRegistry {
 public:
  // Registering a type twice is a programming error and aborts. After release_all()
  // a registration is refused (the value is dropped).
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (released_) return;
    for (const auto& entry : states_) {
      if (entry.first == std::type_index(typeid(T))) fatal_twice(typeid(T).name());
    }
    states_.emplace_back(std::type_index(typeid(T)), std::move(value));
  }

  // Null when the type is not registered or the states were released.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : states_) {
      if (entry.first == std::type_index(typeid(T)))
        return std::static_pointer_cast<T>(entry.second);
    }
    return nullptr;
  }

  // Releases the states, the last registered first; a state whose only owner was
  // the registry is destroyed here. Each is looked up as unregistered from the
  // moment its release begins.
  void release_all();

 private:
  [[noreturn]] static void fatal_twice(const char* type);
  mutable std::mutex mutex_;  // guards states_ and released_
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  bool released_ = false;
};

class App;
using AppHandle = std::shared_ptr<App>;

// How long a window operation called off the main thread waits for it.
inline constexpr std::chrono::milliseconds kWindowOpTimeout{5000};

class App : public std::enable_shared_from_this<App> {
 public:
  // The queue is the runtime's main thread; it was made on that thread.
  explicit App(std::shared_ptr<MainThreadQueue> main_thread)
      : main_thread_(std::move(main_thread)) {}
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& states() { return states_; }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_state<T>();
  }

  // Windows. build_window fails with LabelTaken when the label is taken,
  // NotMainThread off the main thread, or Failed when the window cannot be made.
  // Main thread only.
  virtual Result<WindowPtr> build_window(WindowSpec spec) = 0;
  // Any thread.
  virtual WindowPtr get_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // The system's primary display; none when it is not known. Main thread.
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The display that contains the point (physical pixels); none when no display
  // does. Main thread.
  virtual std::optional<Monitor> monitor_from_point(const Position& physical) = 0;
  // The mouse pointer's position in physical pixels; none when it is not known.
  // Main thread.
  virtual std::optional<Position> cursor_position() = 0;

  // The main thread and its queue; work posted from any thread.
  bool is_main_thread() const { return main_thread_->is_main_thread(); }
  const std::shared_ptr<MainThreadQueue>& main_thread() const { return main_thread_; }
  // Queues work for the main thread and returns at once; false when the
  // application has stopped (the work was dropped). Any thread.
  bool run_on_main_thread(std::function<void()> work) {
    return main_thread_->post(std::move(work));
  }
  // The same, but called on the main thread the work runs at once.
  bool deliver_on_main_thread(std::function<void()> work) {
    return main_thread_->deliver(std::move(work));
  }

  // Queues work on the window with this label for the main thread and returns at
  // once; there the window is looked up, and without one the work does not run.
  // False when the application has stopped. Any thread.
  bool post_to_window(std::string label, std::function<void(App&, Window&)> work);
  // The same for a window at hand, held weakly: a window that is dropped before
  // the work runs is not touched. Any thread.
  bool post_to_window(const WindowPtr& window, std::function<void(Window&)> work);

  // Runs work on the main thread and waits for its result, at most `timeout`;
  // called on the main thread it runs at once. TimedOut: the work may still run
  // later. AppGone: it was dropped unrun.
  template <class T>
  Result<T> run_on_main_thread_wait(std::function<T()> work, std::chrono::milliseconds timeout) {
    return call_on_main_thread<T>(*main_thread_, std::move(work), timeout);
  }
  // Asks to exit with the code: raises ExitRequested (which may be prevented), then
  // Exit, then ends the process with the code. Any thread.
  virtual void exit(int code) = 0;
  // An exit request with kRestartExitCode; after the exit the program starts again
  // with the same arguments. Any thread.
  virtual void restart() = 0;

  // Run-time capabilities for remote pages. Any thread.
  virtual std::expected<void, std::string> add_capability(Capability capability) = 0;

  // Tray and menus. build_tray on the main thread only (LabelTaken for an id in
  // use); the lookups from any thread.
  virtual Result<TrayIconPtr> build_tray(TraySpec spec) = 0;
  virtual TrayIconPtr tray(const std::string& id) = 0;
  // The application menu's live item with this id; null when none.
  virtual MenuItemPtr menu_item(const std::string& id) = 0;

  // Services.
  virtual std::expected<std::shared_ptr<SettingsStore>, std::string> store(
      const std::string& file_name) = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;

  virtual const AppPaths& paths() const = 0;
  virtual const PackageInfo& package() const = 0;
  // The process arguments, the program's own path first.
  virtual const std::vector<std::string>& args() const = 0;

  AppHandle handle() { return shared_from_this(); }

 private:
  const std::shared_ptr<MainThreadQueue> main_thread_;
  StateRegistry states_;
};

}  // namespace pelu::fw
