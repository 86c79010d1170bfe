#pragma once
// The in-memory runtime for unit tests. It records what the shell asked for
// (windows with their specs and operations, capabilities, trays, dialogs, opened
// URLs, channel messages) and lets a test raise events and answer dialogs.
// Capabilities are checked as the real runtime checks them: a permission that is
// not one of the configured commands' (set_commands) or an identifier taken before
// refuses the capability.
//
// Thread: the thread that made the MockApp is its main thread, and the test pumps
// it: work queued with run_on_main_thread, and window operations called from other
// threads, wait until the test calls run_pending() (or pump_until()), as in the real
// runtime, where they wait for the event loop. A window operation called off the
// main thread waits at most kWindowOpTimeout for the pump, then fails with TimedOut
// and may still run at the next pump. build_window and build_tray fail with
// NotMainThread off the main thread. stop() is the real runtime's stop phase.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelu/framework/definition.h"
#include "pelu/framework/permissions.h"

namespace pelu::fw::mock {

class MockApp;

class MockWindow final : public Window, public std::enable_shared_from_this<MockWindow> {
 public:
  MockWindow(MockApp* app, std::shared_ptr<MainThreadQueue> main, WindowSpec spec)
      : app_(app), app_main_(std::move(main)), spec_(std::move(spec)) {
    if (auto* url = std::get_if<Url>(&spec_.content)) url_ = *url;
    visible_ = spec_.visible;
    focused_ = spec_.visible && spec_.focused;
  }

  const std::string& label() const override { return spec_.label; }
  Result<void> show() override {
    return op("show", [](MockWindow& w) { w.visible_ = true; });
  }
  Result<void> hide() override {
    return op("hide", [](MockWindow& w) { w.visible_ = false; });
  }
  Result<void> unminimize() override {
    return op("unminimize", [](MockWindow& w) { w.minimized_ = false; });
  }
  Result<void> set_focus() override {
    return op("set_focus", [](MockWindow& w) { w.focused_ = true; });
  }
  Result<void> close() override;
  Result<void> destroy() override;
  Result<bool> is_visible() override { return get(&MockWindow::visible_); }
  Result<bool> is_focused() override;
  Result<bool> is_minimized() override { return get(&MockWindow::minimized_); }
  Result<Frame> frame() override { return get(&MockWindow::frame_); }
  Result<void> set_frame(const Frame& f) override;
  Result<void> set_size(const Size& size) override;
  Result<void> animate_frame(const Frame& f) override {
    return op("animate_frame", [f](MockWindow& w) { w.frame_ = f; });
  }
  Result<void> set_position(const Position& physical) override;
  Result<void> order_front_regardless() override {
    return op("order_front_regardless", [](MockWindow& w) { w.visible_ = true; });
  }
  Result<void> order_out() override {
    return op("order_out", [](MockWindow& w) { w.visible_ = false; });
  }
  Result<void> set_always_on_top(bool on) override {
    return op("set_always_on_top", [on](MockWindow& w) { w.spec_.always_on_top = on; });
  }
  Result<void> eval(const std::string& script) override;
  Result<void> reload() override {
    return op("reload", [](MockWindow&) {});
  }
  Result<void> navigate(const Url& url) override;
  Result<Url> url() override;
  Result<void> add_document_script(const std::string& script) override;
  Result<std::optional<MediaCaptureState>> microphone_capture_state() override {
    return get(&MockWindow::microphone_);
  }
  Result<std::vector<Cookie>> cookies_for_url(const Url& url) override;
  Result<void> set_cookie(const Cookie& cookie) override;

  // Test side.
  const WindowSpec& spec() const { return spec_; }
  std::vector<std::string> operations() const;
  std::vector<std::string> scripts() const;
  std::vector<std::string> document_scripts() const;
  // None: the web view does not answer.
  void set_microphone_capture_state(std::optional<MediaCaptureState> state) {
    std::lock_guard lock(mutex_);
    microphone_ = state;
  }
  // As when the user turns to another window or back.
  void set_focused(bool focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
  }
  bool destroyed() const;
  // The last position set with set_position, in physical pixels.
  std::optional<Position> physical_position() const {
    std::lock_guard lock(mutex_);
    return position_px_;
  }
  void set_visible(bool v) {
    std::lock_guard lock(mutex_);
    visible_ = v;
  }
  void set_minimized(bool m) {
    std::lock_guard lock(mutex_);
    minimized_ = m;
  }
  void set_cookies(std::vector<Cookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
  }
  std::vector<Cookie> stored_cookies() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  // Makes the next operation of this name fail with the message (code Failed
  // unless given).
  void fail_next(const std::string& operation, const std::string& message,
                 ErrorCode code = ErrorCode::Failed);

 private:
  // Every operation: on the main thread at once, from another thread queued for
  // the pump with the window held weakly (as the real runtime does).
  template <class R>
  Result<R> on_main(std::function<Result<R>(MockWindow&)> f);
  Result<void> op(const std::string& name, std::function<void(MockWindow&)> f);
  // A recorded failure for the operation, taken; under mutex_.
  std::optional<Error> take_failure_locked(const std::string& name);
  template <class T>
  Result<T> get(T MockWindow::* member) {
    return on_main<T>([member](MockWindow& w) -> Result<T> {
      std::lock_guard lock(w.mutex_);
      if (w.destroyed_) return std::unexpected(window_destroyed_error());
      return w.*member;
    });
  }

  MockApp* app_;  // used on the main thread only, while the window is not destroyed
  const std::shared_ptr<MainThreadQueue> app_main_;
  mutable std::mutex mutex_;  // guards everything below
  WindowSpec spec_;
  std::optional<Url> url_;
  bool visible_ = true;
  bool focused_ = false;
  bool minimized_ = false;
  bool destroyed_ = false;
  Frame frame_;
  std::optional<Position> position_px_;
  std::vector<std::string> operations_;
  std::vector<std::string> scripts_;
  std::vector<std::string> document_scripts_;
  std::optional<MediaCaptureState> microphone_ = MediaCaptureState::None;
  std::vector<Cookie> cookies_;
  std::vector<Cookie> stored_;
  std::map<std::string, Error> failures_;
};

struct RecordedDialog {
  bool confirm = false;
  DialogKind kind = DialogKind::Info;
  std::string title, message, ok_label, cancel_label;
  std::function<void(bool)> answer;
  std::function<void()> done;
};

// The mock's hot keys, with a test side that plays the user's keyboard. The
// service registers on the main thread; a registration from elsewhere is counted.
class MockHotKeys final : public HotKeySystem {
 public:
  explicit MockHotKeys(std::shared_ptr<MainThreadQueue> main) : main_(std::move(main)) {}
  std::expected<std::uint64_t, std::string> register_hotkey(
      const Shortcut& shortcut, std::function<void(ShortcutState)> report) override;
  void unregister_hotkey(std::uint64_t id) override;

  // Test side, any thread. The user presses or releases the combination; false
  // when no hot key has it. The report runs on the calling thread.
  bool press(const Shortcut& shortcut) { return report(shortcut, ShortcutState::Pressed); }
  bool release(const Shortcut& shortcut) { return report(shortcut, ShortcutState::Released); }
  std::vector<Shortcut> registered() const;
  // The next registration is refused with the text.
  void fail_next(std::string error);
  // Calls that came off the main thread.
  int off_main_thread_calls() const;

 private:
  bool report(const Shortcut& shortcut, ShortcutState state);
  const std::shared_ptr<MainThreadQueue> main_;
  mutable std::mutex mutex_;  // guards everything below
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<Shortcut, std::shared_ptr<std::function<void(ShortcutState)>>>>
      keys_;
  std::optional<std::string> fail_;
  int off_main_ = 0;
};

// The mock's tray icon, with its test side.
class MockTrayIcon : public TrayIcon {
 public:
  // Makes the next call of this name ("set_title", "set_tooltip") fail with the text.
  virtual void fail_next(const std::string& operation, const std::string& error) = 0;
};

// A channel sink that keeps every message; `gone` makes sends fail.
class RecordingChannel final : public Channel::Sink {
 public:
  bool send(std::uint64_t, Json message) override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    messages_.push_back(std::move(message));
    return true;
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void set_gone(bool gone) {
    std::lock_guard lock(mutex_);
    gone_ = gone;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
  bool gone_ = false;
};

class MockApp final : public App {
 public:
  explicit MockApp(PackageInfo package = default_package(),
                   std::vector<std::string> args = {"pelu-med-desktop"});
  ~MockApp() override;
  static PackageInfo default_package();
  static std::shared_ptr<MockApp> create(std::vector<std::string> args = {"pelu-med-desktop"}) {
    return std::make_shared<MockApp>(default_package(), std::move(args));
  }

  Result<WindowPtr> build_window(WindowSpec spec) override;
  WindowPtr get_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  std::optional<Monitor> primary_monitor() override {
    std::lock_guard lock(mutex_);
    return primary_monitor_;
  }
  std::optional<Monitor> monitor_from_point(const Position& physical) override;
  std::optional<Position> cursor_position() override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  void exit(int code) override;
  void restart() override { exit(kRestartExitCode); }
  std::expected<void, std::string> add_capability(Capability capability) override;
  Result<TrayIconPtr> build_tray(TraySpec spec) override;
  TrayIconPtr tray(const std::string& id) override;
  MenuItemPtr menu_item(const std::string& id) override;
  std::expected<std::shared_ptr<SettingsStore>, std::string> store(
      const std::string& file_name) override;
  Dialogs& dialogs() override { return *dialogs_; }
  Opener& opener() override { return *opener_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  MockHotKeys& hot_keys() { return *hot_keys_; }
  const AppPaths& paths() const override { return paths_; }
  const PackageInfo& package() const override { return package_; }
  const std::vector<std::string>& args() const override { return args_; }

  // Test side.
  AppPaths& mutable_paths() { return paths_; }
  // Runs the queued main-thread work (and what it queues meanwhile) until none
  // waits; returns how many items ran. Main thread.
  int run_pending();
  // Pumps the main thread until `done` holds or `wait` passes; true when it holds.
  // Main thread.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds wait = std::chrono::seconds(10));
  // The real runtime's stop phase: the main-thread queue closes, the windows are
  // destroyed, the managed states released (the last registered first) and every
  // store saved. Main thread; once.
  void stop();
  bool stopped() const;
  // The page commands of the application's configuration (AppConfig::commands),
  // whose permissions a capability may name; none until set.
  void set_commands(std::vector<std::string> commands);
  std::shared_ptr<MockWindow> window(const std::string& label);
  std::vector<Capability> capabilities() const;
  std::vector<RecordedDialog> dialogs_shown() const;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  // A click on an enabled item of the tray's menu, as the user makes it: a check
  // item's mark toggles, then the tray's menu handler runs on this thread. False
  // when there is no such tray or enabled item.
  bool click_tray_item(const std::string& tray_id, const std::string& item_id);
  std::vector<int> exits() const;
  void fail_next_build_window(const std::string& message);
  void set_primary_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    primary_monitor_ = monitor;
  }
  // The displays that monitor_from_point finds; none by default.
  void set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_cursor_position(std::optional<Position> position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
  }
  void fail_next_capability(const std::string& error);
  void fail_next_tray(const std::string& message);
  void fail_store(const std::string& error);
  std::vector<TraySpec> tray_specs() const;
  std::shared_ptr<MockTrayIcon> mock_tray(const std::string& id);
  WindowEvent raise_window_event(WindowEvent::Kind kind, const std::string& label);
  void set_window_event_handler(std::function<void(const AppHandle&, WindowEvent&)> h);
  // An invocation as if a page of the window called the command.
  Invocation invocation(const std::string& command, Json args, const std::string& window,
                        std::function<void(bool, Json)> reply,
                        const std::shared_ptr<RecordingChannel>& channel = nullptr);
  void destroyed(const std::string& label);

  // Used by the mock services.
  void record_dialog(RecordedDialog d);
  void record_opened(std::string target);
  void record_revealed(std::filesystem::path path);

 private:
  // The application's own folder below the temporary folder (its paths point into
  // it); removed with everything in it after the application's other members are
  // gone, so that no later save puts it back.
  class OwnedFolder {
   public:
    OwnedFolder();
    ~OwnedFolder();
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
  };

  OwnedFolder folder_;
  PackageInfo package_;
  std::vector<std::string> args_;
  AppPaths paths_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::shared_ptr<MockHotKeys> hot_keys_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::shared_ptr<MockWindow>> windows_;
  std::vector<Capability> capabilities_;
  std::unique_ptr<Permissions> permissions_ =
      std::make_unique<Permissions>(std::vector<std::string>{}, std::vector<StaticGrant>{});
  std::vector<TraySpec> trays_;
  std::map<std::string, TrayIconPtr> tray_icons_;
  std::map<std::string, std::shared_ptr<SettingsStore>> stores_;
  std::vector<RecordedDialog> dialogs_shown_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<int> exits_;
  std::optional<Monitor> primary_monitor_;
  std::vector<Monitor> monitors_;
  std::optional<Position> cursor_;
  std::optional<std::string> fail_build_, fail_capability_, fail_tray_, fail_store_;
  bool stopped_ = false;
  std::function<void(const AppHandle&, WindowEvent&)> window_event_handler_;
};

}  // namespace pelu::fw::mock
