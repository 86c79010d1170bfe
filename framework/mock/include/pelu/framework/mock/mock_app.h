#pragma once
// The in-memory runtime for unit tests. It records what the shell asked for
// (windows with their specs and operations, capabilities, trays, dialogs, opened
// URLs, channel messages) and lets a test raise events and answer dialogs.
// Capabilities are checked as the real runtime checks them: a permission that is
// not one of the configured commands' (set_commands) or an identifier taken before
// refuses the capability.
//
// Thread: everything may be called from any thread; "main thread" work queued with
// run_on_main_thread runs when the test calls run_pending(), on the test's thread.

#include <deque>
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

class MockWindow final : public Window {
 public:
  MockWindow(MockApp* app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
    if (auto* url = std::get_if<Url>(&spec_.content)) url_ = *url;
    visible_ = spec_.visible;
    focused_ = spec_.visible && spec_.focused;
  }

  const std::string& label() const override { return spec_.label; }
  std::expected<void, std::string> show() override { return op("show", [&] { visible_ = true; }); }
  std::expected<void, std::string> hide() override { return op("hide", [&] { visible_ = false; }); }
  std::expected<void, std::string> unminimize() override { return op("unminimize", [&] { minimized_ = false; }); }
  std::expected<void, std::string> set_focus() override { return op("set_focus", [&] { focused_ = true; }); }
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> destroy() override;
  std::expected<bool, std::string> is_visible() override { return get(visible_); }
  std::expected<bool, std::string> is_focused() override { return get(focused_); }
  std::expected<bool, std::string> is_minimized() override { return get(minimized_); }
  std::expected<Frame, std::string> frame() override;
  std::expected<void, std::string> set_frame(const Frame& f) override;
  std::expected<void, std::string> set_always_on_top(bool on) override {
    return op("set_always_on_top", [&] { spec_.always_on_top = on; });
  }
  std::expected<void, std::string> eval(const std::string& script) override;
  std::expected<void, std::string> reload() override { return op("reload", [] {}); }
  std::expected<void, std::string> navigate(const Url& url) override;
  std::expected<Url, std::string> url() override;
  std::expected<std::vector<Cookie>, std::string> cookies_for_url(const Url& url) override;
  std::expected<void, std::string> set_cookie(const Cookie& cookie) override;

  // Test side.
  const WindowSpec& spec() const { return spec_; }
  std::vector<std::string> operations() const;
  std::vector<std::string> scripts() const;
  bool destroyed() const;
  void set_minimized(bool m) { std::lock_guard lock(mutex_); minimized_ = m; }
  void set_cookies(std::vector<Cookie> cookies) { std::lock_guard lock(mutex_); cookies_ = std::move(cookies); }
  std::vector<Cookie> stored_cookies() const { std::lock_guard lock(mutex_); return stored_; }
  // Makes the next operation of this name fail with the text.
  void fail_next(const std::string& operation, const std::string& error);

 private:
  std::expected<void, std::string> op(const std::string& name, const std::function<void()>& f);
  template <class T>
  std::expected<T, std::string> get(const T& v) {
    std::lock_guard lock(mutex_);
    if (destroyed_) return std::unexpected(std::string("window destroyed"));
    return v;
  }

  MockApp* app_;
  mutable std::mutex mutex_;  // guards everything below
  WindowSpec spec_;
  std::optional<Url> url_;
  bool visible_ = true;
  bool focused_ = false;
  bool minimized_ = false;
  bool destroyed_ = false;
  Frame frame_;
  std::vector<std::string> operations_;
  std::vector<std::string> scripts_;
  std::vector<Cookie> cookies_;
  std::vector<Cookie> stored_;
  std::map<std::string, std::string> failures_;
};

struct RecordedDialog {
  bool confirm = false;
  DialogKind kind = DialogKind::Info;
  std::string title, message, ok_label, cancel_label;
  std::function<void(bool)> answer;
  std::function<void()> done;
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
  std::vector<Json> messages() const { std::lock_guard lock(mutex_); return messages_; }
  void set_gone(bool gone) { std::lock_guard lock(mutex_); gone_ = gone; }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
  bool gone_ = false;
};

class MockApp final : public App {
 public:
  explicit MockApp(PackageInfo package = default_package(), std::vector<std::string> args = {"pelu-med-desktop"});
  static PackageInfo default_package();
  static std::shared_ptr<MockApp> create(std::vector<std::string> args = {"pelu-med-desktop"}) {
    return std::make_shared<MockApp>(default_package(), std::move(args));
  }

  std::expected<WindowPtr, std::string> build_window(WindowSpec spec) override;
  WindowPtr get_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run_on_main_thread(std::function<void()> work) override;
  void exit(int code) override;
  void restart() override { exit(kRestartExitCode); }
  std::expected<void, std::string> add_capability(Capability capability) override;
  std::expected<TrayIconPtr, std::string> build_tray(TraySpec spec) override;
  TrayIconPtr tray(const std::string& id) override;
  MenuItemPtr menu_item(const std::string& id) override;
  std::expected<std::shared_ptr<SettingsStore>, std::string> store(const std::string& file_name) override;
  Dialogs& dialogs() override { return *dialogs_; }
  Opener& opener() override { return *opener_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  const AppPaths& paths() const override { return paths_; }
  const PackageInfo& package() const override { return package_; }
  const std::vector<std::string>& args() const override { return args_; }

  // Test side.
  AppPaths& mutable_paths() { return paths_; }
  // Runs the queued main-thread work; returns how many items ran.
  int run_pending();
  // The page commands of the application's configuration (AppConfig::commands),
  // whose permissions a capability may name; none until set.
  void set_commands(std::vector<std::string> commands);
  std::shared_ptr<MockWindow> window(const std::string& label);
  std::vector<Capability> capabilities() const;
  std::vector<RecordedDialog> dialogs_shown() const;
  std::vector<std::string> opened() const;
  std::vector<int> exits() const;
  void fail_next_build_window(const std::string& error);
  void fail_next_capability(const std::string& error);
  void fail_next_tray(const std::string& error);
  void fail_store(const std::string& error);
  std::vector<TraySpec> tray_specs() const;
  WindowEvent raise_window_event(WindowEvent::Kind kind, const std::string& label);
  void set_window_event_handler(std::function<void(const AppHandle&, WindowEvent&)> h);
  // An invocation as if a page of the window called the command.
  Invocation invocation(const std::string& command, Json args, const std::string& window,
                        std::function<void(bool, Json)> reply,
                        std::shared_ptr<RecordingChannel> channel = nullptr);
  void destroyed(const std::string& label);

  // Used by the mock services.
  void record_dialog(RecordedDialog d);
  void record_opened(std::string target);

 private:
  PackageInfo package_;
  std::vector<std::string> args_;
  AppPaths paths_;
  std::thread::id main_thread_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::shared_ptr<MockWindow>> windows_;
  std::deque<std::function<void()>> pending_;
  std::vector<Capability> capabilities_;
  std::unique_ptr<Permissions> permissions_ = std::make_unique<Permissions>(std::vector<std::string>{},
                                                                            std::vector<StaticGrant>{});
  std::vector<TraySpec> trays_;
  std::map<std::string, TrayIconPtr> tray_icons_;
  std::map<std::string, std::shared_ptr<SettingsStore>> stores_;
  std::vector<RecordedDialog> dialogs_shown_;
  std::vector<std::string> opened_;
  std::vector<int> exits_;
  std::optional<std::string> fail_build_, fail_capability_, fail_tray_, fail_store_;
  std::function<void(const AppHandle&, WindowEvent&)> window_event_handler_;
};

}  // namespace pelu::fw::mock
