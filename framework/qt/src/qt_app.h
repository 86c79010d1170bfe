#pragma once
// The application handle and the dialog service of the Qt runtime. Everything of
// the runtime lives on the main thread unless a comment says otherwise; the
// engine's hooks and the application's main-thread paths assert it in debug
// builds (QtApp::check_main_thread).

#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "pelu/base/thread_checker.h"
#include "pelu/framework/definition.h"
#include "pelu/framework/qt/test_faces.h"
#include "pelu/framework/window_state_file.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::qt {

class QtTestFaces;

// The dialog service of the Qt runtime: dialogs shown on the main thread, answers
// given on its own thread "pelu-dialogs", which stop() ends (later answers are
// dropped).
class QtDialogs final : public Dialogs {
 public:
  // `faces`: told of each dialog shown (the simulated build's test faces), or null.
  QtDialogs(std::shared_ptr<MainThreadQueue> main, QtTestFaces* faces);
  ~QtDialogs() override;
  void message(MessageDialog dialog, std::function<void()> done) override;
  void confirm(ConfirmDialog dialog, std::function<void(bool)> answer) override;
  // Main thread: closes the open dialogs, drops the answers not yet given, waits
  // for the one being given.
  void stop();

 private:
  void answer_later(std::function<void()> answer);
  void show(QMessageBox* box);

  const std::shared_ptr<MainThreadQueue> main_;
  QtTestFaces* const faces_;
  std::vector<QPointer<QMessageBox>> open_;  // main thread
  std::mutex mutex_;                         // guards answers_, stopping_, thread_
  std::condition_variable wake_;
  std::deque<std::function<void()>> answers_;
  bool stopping_ = false;
  std::thread thread_;
};

// The application handle of the Qt runtime.
class QtApp final : public App {
 public:
  // `faces`: the test faces of the simulated build; null in a normal run.
  QtApp(std::shared_ptr<MainThreadQueue> main, AppDefinition* definition, AppConfig* config,
        std::vector<std::string> args, std::shared_ptr<QtTestFaces> faces = nullptr,
        std::shared_ptr<HotKeySystem> hot_keys = nullptr);
  ~QtApp() override;

  Result<WindowPtr> build_window(WindowSpec spec) override;
  WindowPtr get_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(const Position& physical) override;
  std::optional<Position> cursor_position() override;
  // Reports a call off the main thread (debug builds; nothing otherwise).
  void check_main_thread(std::source_location where = std::source_location::current()) const {
    main_thread_checker_.check(where);
  }
  void exit(int code) override;
  void restart() override;
  std::expected<void, std::string> add_capability(Capability capability) override;
  Result<TrayIconPtr> build_tray(TraySpec spec) override;
  TrayIconPtr tray(const std::string& id) override;
  MenuItemPtr menu_item(const std::string& id) override;
  std::expected<std::shared_ptr<SettingsStore>, std::string> store(
      const std::string& file_name) override;
  Dialogs& dialogs() override { return *dialogs_; }
  Opener& opener() override { return *opener_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  const AppPaths& paths() const override { return paths_; }
  const PackageInfo& package() const override { return config_->package; }
  const std::vector<std::string>& args() const override { return args_; }

  // Runtime side.
  void init_profile();
  void request_exit(std::optional<int> code);
  void window_destroyed(const std::string& label);
  void raise_window_event(WindowEvent& event);
  void raise_menu_event(const std::string& id);
  void dispatch(Invocation& invocation);
  QWebEngineProfile* profile() const { return profile_; }
  const AssetStore& assets() const { return config_->assets; }
  const Permissions& permissions() const { return *permissions_; }
  WindowStateFile* window_state() { return window_state_.get(); }
  void set_window_state(std::unique_ptr<WindowStateFile> f) { window_state_ = std::move(f); }
  void set_run_handler(RunEventHandler h) { run_handler_ = std::move(h); }
  void close_all_windows();
  // The stop phase, main thread, once the event loop has ended: closes the
  // main-thread queue, ends the dialogs, destroys the windows, releases the managed
  // states (the last registered first), saves every settings store and releases
  // the tray icons and menu items. The handle is inert afterwards.
  void stop();
  int exit_code() const { return exit_code_; }
  // The application's window icon (none when the configuration has no image).
  const QIcon& window_icon() const { return window_icon_; }
  // The registered services that have page scripts.
  struct PageServices {
    bool opener = false;
    bool dialogs = false;
    std::function<void(const AppHandle&, const Url&)> open_link;
  };
  void set_page_services(PageServices services) { page_services_ = std::move(services); }
  const PageServices& page_services() const { return page_services_; }
  // Puts the application menu into the main window; returns the menu bar's
  // height, 0 when none was added.
  int install_app_menu(QWidget* widget);
  QMenuBar* menu_bar() const { return menu_bar_; }
  std::vector<TrayIconPtr> trays() const;
  QtTestFaces* test_faces() const { return faces_.get(); }

  // The profile's cookies as last reported by its store (the store only reports
  // changes). Main thread.
  std::vector<Cookie> cookies() const;

 private:
  // Deletes the tray icons and their menus. Main thread, in stop().
  void release_trays();

  AppDefinition* definition_;
  AppConfig* config_;
  std::vector<std::string> args_;
  AppPaths paths_;
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<QtDialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<WindowStateFile> window_state_;
  std::shared_ptr<QtTestFaces> faces_;
  QPointer<QMenuBar> menu_bar_;  // main thread
  RunEventHandler run_handler_;
  QWebEngineProfile* profile_ = nullptr;
  SchemeHandler* scheme_handler_ = nullptr;
  util::ThreadChecker main_thread_checker_{"the Qt runtime's main thread",
                                           util::BindTo::CurrentThread};
  mutable std::mutex mutex_;  // guards windows_, stores_, trays_, menu_items_
  std::map<std::string, std::shared_ptr<QtWindow>> windows_;
  std::map<std::string, std::shared_ptr<SettingsStore>> stores_;
  std::map<std::string, TrayIconPtr> trays_;
  std::map<std::string, MenuItemPtr> menu_items_;
  std::map<std::string, Cookie> cookie_mirror_;  // main thread; key: name, domain, path
  bool exiting_ = false;
  int exit_code_ = 0;
  QIcon window_icon_;
  PageServices page_services_;
};

// The image of a window icon from 32 x 32 RGBA pixels; a null icon for anything else.
QIcon icon_from_rgba(const std::vector<std::uint8_t>& rgba);

std::unique_ptr<Opener> make_opener(QtTestFaces* faces);

}  // namespace pelu::fw::qt
