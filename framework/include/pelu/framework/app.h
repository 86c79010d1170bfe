#pragma once
// The application handle: windows by label, managed states by type, services,
// the main thread, exit and restart.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "pelu/framework/events.h"
#include "pelu/framework/menu.h"
#include "pelu/framework/permissions.h"
#include "pelu/framework/services.h"
#include "pelu/framework/window.h"

namespace pelu::fw {

// Managed states: one value per type, registered once, looked up from any thread.
class StateRegistry {
 public:
  // Registering a type twice is a programming error and aborts.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      fatal_twice(typeid(T).name());
    }
  }

  // Null when the type is not registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  [[noreturn]] static void fatal_twice(const char* type);
  mutable std::mutex mutex_;  // guards states_
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class App;
using AppHandle = std::shared_ptr<App>;

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  StateRegistry& states() { return states_; }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_state<T>();
  }

  // Windows. build_window fails when the label is taken or the window cannot be
  // made. Main thread only.
  virtual std::expected<WindowPtr, std::string> build_window(WindowSpec spec) = 0;
  // Any thread.
  virtual WindowPtr get_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // The system's primary display; none when it is not known. Main thread.
  virtual std::optional<Monitor> primary_monitor() = 0;

  // Main thread.
  virtual bool is_main_thread() const = 0;
  // Queues work for the main thread and returns at once. Any thread.
  virtual void run_on_main_thread(std::function<void()> work) = 0;

  // Runs work on the main thread and waits for its result, at most `timeout`.
  // Called on the main thread it runs at once.
  template <class T>
  std::expected<T, std::string> run_on_main_thread_wait(std::function<T()> work,
                                                        std::chrono::milliseconds timeout) {
    if (is_main_thread()) return work();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    run_on_main_thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    if (future.wait_for(timeout) != std::future_status::ready) {
      return std::unexpected(std::string("main thread did not answer in time"));
    }
    return future.get();
  }

  // Asks to exit with the code: raises ExitRequested (which may be prevented), then
  // Exit, then ends the process with the code. Any thread.
  virtual void exit(int code) = 0;
  // An exit request with kRestartExitCode; after the exit the program starts again
  // with the same arguments. Any thread.
  virtual void restart() = 0;

  // Run-time capabilities for remote pages. Any thread.
  virtual std::expected<void, std::string> add_capability(Capability capability) = 0;

  // Tray and menus. Main thread.
  virtual std::expected<TrayIconPtr, std::string> build_tray(TraySpec spec) = 0;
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
  StateRegistry states_;
};

}  // namespace pelu::fw
