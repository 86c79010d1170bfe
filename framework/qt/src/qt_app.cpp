/*
 * Keeps the application's shared state: its windows by label, its settings stores, a mirror of the
 * engine profile's cookies and the exit flags. The constructor derives paths and builds the
 * services; init_profile() must follow before a window needs the profile, because it also connects
 * cookies and downloads. Windows enter the map in build_window() and leave it in
 * window_destroyed(), which asks to quit after the last one. Each quit request goes through
 * request_exit(), which ends the event loop; stop() then tears everything down in a fixed order.
 * mutex_ guards the maps and is not recursive, so application handlers are called without it.
 */
#include "qt_app.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineUrlRequestJob>

#include "pelu/framework/file_settings_store.h"
#include "pelu/log/log.h"
#include "qt_cookies.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::qt {

namespace {
constexpr const char* kTarget = "pelu_desktop::runtime";

// A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_DATA_HOME, the
// fallback ".local/share" gives /home/u/.local/share.
std::filesystem::path xdg_dir(const char* env, const char* fallback) {
  if (const char* v = std::getenv(env); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback;
}
}  // namespace

QIcon icon_from_rgba(const std::vector<std::uint8_t>& rgba) {
  constexpr int kSide = 32;
  // The image below reads 32 * 32 * 4 = 4096 bytes straight from the vector, so another size must
  // be turned away first.
  if (rgba.size() != std::size_t(kSide) * kSide * 4) return {};
  QImage image(rgba.data(), kSide, kSide, qsizetype{kSide} * 4, QImage::Format_RGBA8888);
  // QImage only borrows the vector's bytes here; copy() makes an image that owns its pixels and
  // does not depend on the caller's buffer.
  return QIcon(QPixmap::fromImage(image.copy()));
}

// Returns a snapshot of the mirror without asking the engine, sorted by the map's key: name first,
// then domain, then path.
std::vector<Cookie> QtApp::cookies() const {
  check_main_thread();
  std::vector<Cookie> out;
  out.reserve(cookie_mirror_.size());
  for (const auto& [key, c] : cookie_mirror_) out.push_back(c);
  return out;
}

// ---- the application -------------------------------------------------------------

QtApp::QtApp(std::shared_ptr<MainThreadQueue> main, AppDefinition* definition, AppConfig* config,
             std::vector<std::string> args, std::shared_ptr<QtTestFaces> faces,
             std::shared_ptr<HotKeySystem> hot_keys)
    : App(std::move(main)),
      definition_(definition),
      config_(config),
      args_(std::move(args)),
      faces_(std::move(faces)) {
  const std::string& id = config_->package.identifier;
  std::filesystem::path data_home = xdg_dir("XDG_DATA_HOME", ".local/share");
  // For the identifier "org.example.app" and a data home of /home/u/.local/share, data goes to
  // /home/u/.local/share/org.example.app and logs to the "logs" directory below it.
  paths_.data_dir = data_home / id;
  paths_.log_dir = data_home / id / "logs";
  const char* home = std::getenv("HOME");
  paths_.home_dir = home ? home : "/tmp";
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty()) paths_.download_dir = downloads.toStdString();
  permissions_ = std::make_unique<Permissions>(config_->commands, config_->grants);
  window_icon_ = icon_from_rgba(config_->default_window_icon_rgba);
  dialogs_ = std::make_unique<QtDialogs>(main_thread(), faces_.get());
  opener_ = make_opener(faces_.get());
  shortcuts_ = std::make_unique<GlobalShortcuts>(main_thread(), std::move(hot_keys));
}

QtApp::~QtApp() = default;

void QtApp::init_profile() {
  check_main_thread();
  // One persistent profile for all windows: storage and cookies with an expiry
  // date stay on disk across restarts; session cookies end with the program, as
  // in a browser.
  profile_ = new QWebEngineProfile(QStringLiteral("pelu"), qApp);
  QString dir = QString::fromStdString((paths_.data_dir / "webengine").string());
  profile_->setPersistentStoragePath(dir);
  profile_->setCachePath(dir + "/cache");
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile_->setHttpUserAgent(profile_->httpUserAgent());
  scheme_handler_ = new SchemeHandler(&config_->assets, profile_);
  profile_->installUrlSchemeHandler(kLocalScheme, scheme_handler_);
  auto* store = profile_->cookieStore();
  // With profile_ as the context object the connection ends when the profile is deleted. The
  // runtime deletes it before it lets go of this object, so the captured `this` outlives the
  // connection.
  QObject::connect(
      store, &QWebEngineCookieStore::cookieAdded, profile_, [this](const QNetworkCookie& c) {
        Cookie cookie = from_qt_cookie(c);
        // Cookies that share a name but differ in domain or path get separate entries, such as
        // "sid\nexample.com\n/"; a cookie reported again under the same three values replaces its
        // entry.
        cookie_mirror_[cookie.name + '\n' + cookie.domain + '\n' + cookie.path] = cookie;
      });
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, profile_,
                   [this](const QNetworkCookie& c) {
                     // Converting first matters for the key: an empty path becomes "/" here just
                     // as it did when the cookie was added, so the same entry is found.
                     Cookie cookie = from_qt_cookie(c);
                     cookie_mirror_.erase(cookie.name + '\n' + cookie.domain + '\n' + cookie.path);
                   });
  // Must come after both connections: the cookies already on disk are reported through
  // cookieAdded, and the mirror would miss them otherwise.
  store->loadAllCookies();
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                   [this](QWebEngineDownloadRequest* download) {
                     std::shared_ptr<QtWindow> target;
                     {
                       // The lock covers only the search. `target` keeps the window alive after
                       // it, so on_download() runs unlocked and may call back into the
                       // application. A download whose page belongs to no live window is
                       // cancelled.
                       std::lock_guard lock(mutex_);
                       for (auto& [label, w] : windows_) {
                         if (w->alive() && w->page() && w->page() == download->page()) target = w;
                       }
                     }
                     if (target)
                       target->on_download(download);
                     else
                       download->cancel();
                   });
}

// Registers the window under its label before creating it, and takes the entry out again if
// creation fails. Refuses calls off the main thread, calls after stop() has closed the queue,
// empty labels and labels in use.
Result<WindowPtr> QtApp::build_window(WindowSpec spec) {
  if (!is_main_thread()) return std::unexpected(not_main_thread_error("windows are built"));
  if (main_thread()->closed()) return std::unexpected(app_gone_error());
  if (spec.label.empty())
    return std::unexpected(Error{ErrorCode::InvalidArgument, "a window needs a label"});
  {
    std::lock_guard lock(mutex_);
    if (windows_.count(spec.label)) {
      return std::unexpected(Error{ErrorCode::LabelTaken,
                                   "a window with the label `" + spec.label + "` already exists"});
    }
  }
  // Building happens on the main thread only, so no other thread can take the label between the
  // check above and the insertion below. The spec is moved from here on; the label is read from
  // the window.
  auto window = std::make_shared<QtWindow>(this, main_thread(), std::move(spec));
  {
    std::lock_guard lock(mutex_);
    windows_[window->label()] = window;
  }
  // Runs unlocked with the window already in the map, so code reached from create() can look it up
  // by label.
  if (auto r = window->create(); !r) {
    std::lock_guard lock(mutex_);
    windows_.erase(window->label());
    return std::unexpected(Error{ErrorCode::Failed, r.error()});
  }
  return window;
}

WindowPtr QtApp::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// The labels are a sorted copy; windows may come and go while the caller walks through it.
std::vector<std::string> QtApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (auto& [label, w] : windows_) out.push_back(label);
  return out;
}

namespace {

// Qt gives a screen's geometry in logical pixels; the monitor is described in
// physical ones with its scale.
Monitor monitor_of(const QScreen& screen) {
  const QRect g = screen.geometry();
  // A ratio of zero or less counts as 1. A screen at (1920, 0) of 1280 x 720 logical pixels with
  // ratio 1.5 becomes position (2880, 0) and size 1920 x 1080.
  const double scale = screen.devicePixelRatio() > 0 ? screen.devicePixelRatio() : 1.0;
  return Monitor{{g.x() * scale, g.y() * scale}, {g.width() * scale, g.height() * scale}, scale};
}

}  // namespace

std::optional<Monitor> QtApp::primary_monitor() {
  if (!is_main_thread()) return std::nullopt;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return monitor_of(*screen);
}

std::optional<Monitor> QtApp::monitor_from_point(const Position& p) {
  if (!is_main_thread()) return std::nullopt;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (!screen) continue;
    const Monitor m = monitor_of(*screen);
    // The right and bottom edges are exclusive: on a monitor at x = 0 with width 1920, x = 1919
    // matches and x = 1920 falls to a neighbour, if there is one.
    if (p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
        p.y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<Position> QtApp::cursor_position() {
  if (!is_main_thread()) return std::nullopt;
  const QPoint logical = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(logical);
  // A cursor position outside every screen is scaled by the primary screen's ratio. At ratio 2 the
  // logical point (100, 50) becomes (200, 100).
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const double scale = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
  return Position{logical.x() * scale, logical.y() * scale};
}

void QtApp::exit(int code) {
  // The work holds the application weakly, so a queued exit neither keeps it alive nor touches it
  // once it is gone.
  run_on_main_thread([weak = weak_from_this(), code] {
    if (auto self = weak.lock()) static_cast<QtApp&>(*self).request_exit(code);
  });
}

// An ordinary exit with a reserved code: the run handler can still prevent it, and
// QtRuntime::run() starts the program anew when it sees that code after the shutdown.
void QtApp::restart() { exit(kRestartExitCode); }

// `code` is empty when the system asks (last window closed, quit signal) and set when the program
// does. A prevented request leaves exiting_ false, so the next one asks the handler again.
void QtApp::request_exit(std::optional<int> code) {
  check_main_thread();
  if (exiting_) return;
  RunEvent e{RunEvent::Kind::ExitRequested, code};
  if (run_handler_) run_handler_(handle(), e);
  if (e.prevent->prevented()) return;
  // Set before the Exit event, so a handler that requests an exit while handling it returns at the
  // top instead of raising the event twice.
  exiting_ = true;
  exit_code_ = code.value_or(0);
  RunEvent exit_event{RunEvent::Kind::Exit, code};
  if (run_handler_) run_handler_(handle(), exit_event);
  // Only ends the event loop; the runtime calls stop() after exec() has returned.
  QApplication::exit(exit_code_);
}

void QtApp::window_destroyed(const std::string& label) {
  check_main_thread();
  std::shared_ptr<QtWindow> gone;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Keeps the window alive until this function returns, since the map may hold the last
    // reference. A second call for the same label finds no entry and does nothing.
    gone = it->second;
    windows_.erase(it);
    last = windows_.empty();
  }
  WindowEvent e{WindowEvent::Kind::Destroyed, label};
  raise_window_event(e);
  // Closing the last window is the system's request to quit.
  if (last && !exiting_) {
    run_on_main_thread([weak = weak_from_this()] {
      if (auto self = weak.lock()) static_cast<QtApp&>(*self).request_exit(std::nullopt);
    });
  }
}

void QtApp::close_all_windows() {
  // Walks a copy of the labels because destroying a window can remove its map entry. Each label is
  // looked up again, which skips windows that went away in the meantime.
  for (const auto& label : window_labels()) {
    if (auto w = get_window(label)) (void)w->destroy();
  }
}

void QtApp::stop() {
  // Keeps the windows destroyed below from requesting another exit. It is not yet set when setup
  // failed, as request_exit() never ran then.
  exiting_ = true;
  // From here on nothing reaches the main thread: later work is dropped, waiting
  // callers learn it at once (AppGone), and so do dialog answers.
  main_thread()->close();
  dialogs_->stop();
  close_all_windows();
  // The pages go before the profile and before the states that their hooks use.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The last registered first: a state may use those registered before it.
  states().release_all();
  // Stores are saved after the states are released, so a value that a state writes while it goes
  // is included. The list is copied so that mutex_ is not held during file writes, and one failed
  // save does not stop the others.
  std::vector<std::pair<std::string, std::shared_ptr<SettingsStore>>> stores;
  {
    std::lock_guard lock(mutex_);
    stores.assign(stores_.begin(), stores_.end());
  }
  for (auto& [name, store] : stores) {
    if (auto saved = store->save(); !saved) {
      pelu::log::warn(kTarget, "store {}: saving at exit failed: {}", name, saved.error());
    }
  }
  release_trays();
}

void QtApp::raise_window_event(WindowEvent& event) {
  check_main_thread();
  if (definition_->on_window_event) definition_->on_window_event(handle(), event);
}

void QtApp::raise_menu_event(const std::string& id) {
  check_main_thread();
  if (definition_->on_menu_event) definition_->on_menu_event(handle(), MenuEvent{id});
}

void QtApp::dispatch(Invocation& invocation) {
  check_main_thread();
  // A handler that returns true has taken over the answer. Without a handler, or when it returns
  // false, the page gets a rejection such as "command foo not found".
  bool handled = definition_->invoke_handler && definition_->invoke_handler(invocation);
  if (!handled) invocation.responder.reject(Json("command " + invocation.command + " not found"));
}

std::expected<void, std::string> QtApp::add_capability(Capability capability) {
  std::string error;
  if (!permissions_->add_capability(std::move(capability), &error)) return std::unexpected(error);
  return {};
}

std::expected<std::shared_ptr<SettingsStore>, std::string> QtApp::store(
    const std::string& file_name) {
  // Held while the file is opened too, so two threads asking for the same new name end up sharing
  // one store object.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;
  // A name is a single file directly in the data directory: "settings.json" passes, "a/b" does
  // not.
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "..") {
    return std::unexpected("invalid store name " + file_name);
  }
  auto opened =
      FileSettingsStore::open(paths_.data_dir / file_name, std::chrono::milliseconds(100));
  if (!opened) return std::unexpected(opened.error());
  // Only a store that opened is remembered; after a failure the next call tries again.
  stores_[file_name] = *opened;
  return std::shared_ptr<SettingsStore>(*opened);
}

}  // namespace pelu::fw::qt
