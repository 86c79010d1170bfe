#pragma once
// Internals of the Qt runtime. Everything here lives on the main thread unless a
// comment says otherwise; the engine's hooks and the application's main-thread
// paths assert it in debug builds (QtApp::check_main_thread).

#include <QAbstractButton>
#include <QAction>
#include <QIcon>
#include <QWebEngineLoadingInfo>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>
#include <QMessageBox>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <thread>

#include "pelu/framework/definition.h"
#include "pelu/framework/qt/test_faces.h"
#include "pelu/framework/window_state_file.h"
#include "pelu/util/thread_checker.h"

namespace pelu::fw::qt {

inline constexpr const char* kLocalScheme = "pelu";
inline constexpr const char* kLocalHost = "localhost";

class QtApp;
class QtWindow;
class QtTestFaces;

// Serves the local pages on pelu://localhost/.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  SchemeHandler(const AssetStore* assets, QObject* parent) : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore* assets_;
};

// The shared part of a bridge: the current document's token and the count of
// queued channel messages. Thread-safe; outlives the bridge object while channel
// sinks on other threads still hold it.
struct BridgeState {
  std::mutex mutex;  // guards token, closed, in_flight
  std::string token;
  bool closed = false;
  int in_flight = 0;
};

class Bridge;

// The sending end of a channel of a document of the bridge. Any thread: it reads
// neither the bridge object nor the window (only the shared state and a guarded
// pointer, looked at on the main thread), so it may be made while the bridge is
// being deleted.
Channel make_bridge_channel(std::shared_ptr<MainThreadQueue> main, std::shared_ptr<BridgeState> state,
                            QPointer<Bridge> bridge, std::string token, std::uint64_t id);

// The native end of a page's IPC, one per window. Calls carry the token that the
// current document received from hello(); a new document gets a new token, which
// ends the earlier document's calls and channels.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(std::weak_ptr<QtWindow> window, QObject* parent)
      : QObject(parent), window_(std::move(window)), state_(std::make_shared<BridgeState>()) {}

  Q_INVOKABLE QString hello(const QString& href);
  Q_INVOKABLE void invoke(const QString& token, int id, const QString& command, const QString& args,
                          const QString& href);
  // The framework's own services for the page (new windows, the opener's and the
  // dialogs' page scripts); answered through reply like invoke.
  Q_INVOKABLE void service(const QString& token, int id, const QString& name, const QString& args,
                           const QString& href);

  void close();
  // Main thread; the state outlives the bridge.
  const std::shared_ptr<BridgeState>& state() const { return state_; }

 signals:
  void reply(const QString& token, int id, bool ok, const QString& json);
  void channelMessage(const QString& token, int id, const QString& json);

 private:
  std::weak_ptr<QtWindow> window_;
  std::shared_ptr<BridgeState> state_;
};

class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  Page(QWebEngineProfile* profile, std::weak_ptr<QtWindow> window);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  std::weak_ptr<QtWindow> window_;
};

// The top-level widget of a window.
class WindowWidget : public QWidget {
  Q_OBJECT
 public:
  explicit WindowWidget(std::weak_ptr<QtWindow> window) : window_(std::move(window)) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::weak_ptr<QtWindow> window_;
};

// A window. Its engine-facing objects (widget, page, bridge) hold it weakly and
// keep it alive for the length of each call into it, so that a hook may close or
// destroy its own window. Main thread, except the Window operations, which any
// thread may call (see window.h).
class QtWindow final : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(QtApp* app, std::shared_ptr<MainThreadQueue> main, WindowSpec spec);
  ~QtWindow() override;

  // Builds the widgets and loads the content. Main thread.
  std::expected<void, std::string> create();

  const std::string& label() const override { return spec_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<void> destroy() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_minimized() override;
  Result<Frame> frame() override;
  Result<void> set_frame(const Frame& frame) override;
  Result<void> set_size(const Size& inner_size) override;
  Result<void> animate_frame(const Frame& frame) override;
  Result<void> set_position(const Position& physical) override;
  Result<void> order_front_regardless() override;
  Result<void> order_out() override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> eval(const std::string& script) override;
  Result<void> reload() override;
  Result<void> navigate(const Url& url) override;
  Result<Url> url() override;
  Result<void> add_document_script(const std::string& script) override;
  Result<std::optional<MediaCaptureState>> microphone_capture_state() override;
  Result<std::vector<Cookie>> cookies_for_url(const Url& url) override;
  Result<void> set_cookie(const Cookie& cookie) override;

  // Called by the widgets and the page.
  void on_close_requested(QCloseEvent* event);
  void on_focus_changed(bool focused);
  bool on_navigation(const QUrl& url);
  bool on_frame_navigation(const QUrl& url);
  void on_new_window(QWebEngineNewWindowRequest& request);
  void on_loading_changed(const QWebEngineLoadingInfo& info);
  void on_document_created();
  void on_feature_permission(const QUrl& origin, QWebEnginePage::Feature feature);
  void on_microphone_report(int live, int muted);
  void on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
  void on_download(QWebEngineDownloadRequest* download);
  void handle_invoke(const std::string& token, int id, const std::string& command,
                     const std::string& args, const std::string& href);
  void handle_service(const std::string& token, int id, const std::string& name,
                      const std::string& args, const std::string& href);
  void save_state();

  QtApp* app() const { return app_; }
  const WindowSpec& spec() const { return spec_; }
  Bridge* bridge() const { return bridge_; }
  QWebEnginePage* page() const { return page_; }
  QWidget* widget() const { return widget_; }
  bool alive() const { return alive_.load(); }

 private:
  // Resizes the widget, also one of fixed size. Main thread, alive.
  void resize_widget(const QSize& size);
  // The one way a window operation reaches the main thread: `f(window)` runs there
  // (at once when called there) while the window is alive with its widgets, else
  // the answer is WindowDestroyed. The queued work holds the window weakly, so a
  // caller that timed out and dropped the window leaves nothing to run on a freed
  // window.
  template <class R, class F>
  Result<R> on_live(F f);
  void teardown();
  void open_window(const NewWindowRequest& request);
  void raise_page_load(PageLoadEvent event);
  Responder responder_for(const std::string& token, int id);

  // Used on the main thread only, while the window is alive: the application
  // destroys every window before it goes.
  QtApp* app_;
  const std::shared_ptr<MainThreadQueue> main_;
  WindowSpec spec_;
  std::atomic<bool> alive_{false};
  QPointer<WindowWidget> widget_;
  QPointer<QWebEngineView> view_;
  QPointer<Page> page_;
  QPointer<QWebChannel> channel_;
  QPointer<Bridge> bridge_;
  // The top frame's load in progress: raised once its new document replaced the
  // old one (main thread).
  struct Load {
    bool pending = false;
    bool started_raised = false;
    QUrl restore;  // a refused load's way back: the document it would have replaced
    bool refused = false;
  } load_;
  QUrl last_decided_;  // the last top-frame URL put to on_navigation
  // The top document's live audio tracks and how many of them are muted, as its
  // page script reports them (main thread).
  int microphone_live_ = 0;
  int microphone_muted_ = 0;
  int document_scripts_ = 0;  // scripts added after the build (main thread)
};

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
  std::mutex mutex_;                          // guards answers_, stopping_, thread_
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
  std::expected<std::shared_ptr<SettingsStore>, std::string> store(const std::string& file_name) override;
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
  util::ThreadChecker main_thread_checker_{"the Qt runtime's main thread", util::BindTo::CurrentThread};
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

// Pure helpers shared with the tests.
Cookie from_qt_cookie(const QNetworkCookie& c);
QNetworkCookie to_qt_cookie(const Cookie& c);
bool cookie_matches(const Cookie& c, const Url& url);
// The image of a window icon from 32 x 32 RGBA pixels; a null icon for anything else.
QIcon icon_from_rgba(const std::vector<std::uint8_t>& rgba);

// The test faces of the simulated build. The opener and the dialog service report
// to them; the faces read the rest from the application on the main thread.
class QtTestFaces final : public TestFaces, public std::enable_shared_from_this<QtTestFaces> {
 public:
  explicit QtTestFaces(TestFaceOptions options);

  // The application whose interface the faces read; from build until teardown.
  void attach(const std::shared_ptr<QtApp>& app);
  void detach();

  // Opener side. Any thread.
  void record_open(const std::string& target);
  bool open_nothing() const { return options_.open_nothing; }
  // Dialog side: a message box just made, with its buttons in order. Main thread.
  void dialog_opened(QMessageBox* box, DialogKind kind, std::vector<QAbstractButton*> buttons);

  std::vector<std::string> opened() const override;
  std::expected<Json, std::string> dialogs() override;
  std::expected<void, std::string> answer_dialog(const std::string& button) override;
  std::expected<Json, std::string> tray() override;
  std::expected<void, std::string> click_tray_item(const std::string& id) override;
  std::expected<Json, std::string> app_menu() override;
  std::expected<void, std::string> click_menu_item(const std::string& id) override;
  std::expected<Json, std::string> windows() override;
  std::expected<void, std::string> deactivate_windows() override;
  Json cookie_reads() const override;
  // A window's cookies were read. Any thread.
  void record_cookie_read(const std::string& label);

 private:
  struct OpenDialog {
    QPointer<QMessageBox> box;
    DialogKind kind;
    std::vector<QPointer<QAbstractButton>> buttons;
  };
  // Runs the work through the application's main-thread queue and waits at most
  // kMainThreadTimeout.
  template <class T>
  std::expected<T, std::string> on_main(std::function<std::expected<T, std::string>(QtApp&)> work);
  static std::string button_label(const QAbstractButton* button);

  const TestFaceOptions options_;
  mutable std::mutex mutex_;  // guards app_, opened_, cookie_reads_
  std::weak_ptr<QtApp> app_;
  std::vector<std::string> opened_;
  std::map<std::string, std::uint64_t> cookie_reads_;
  std::vector<OpenDialog> dialogs_;  // main thread; oldest first
};

// Menus as the test faces read them (main thread): the items in order, the action
// with a menu id anywhere below, and a click on it (refused when disabled).
Json describe_menu(const QList<QAction*>& actions);
QAction* find_menu_action(const QList<QAction*>& actions, const std::string& id);
std::expected<void, std::string> trigger_menu_action(QAction* action, const std::string& id);
Json describe_trays(QtApp& app);
std::expected<void, std::string> click_tray_action(QtApp& app, const std::string& id);

std::unique_ptr<Opener> make_opener(QtTestFaces* faces);

}  // namespace pelu::fw::qt
