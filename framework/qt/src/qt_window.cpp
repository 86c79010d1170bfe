#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "internal.h"
#include "pelu/log/log.h"

namespace pelu::fw::qt {

extern const char* const kIpcBootstrapScript;

namespace {

constexpr const char* kTarget = "pelu_desktop::window";

std::string destroyed_error() { return "window destroyed"; }

QUrl content_url(const WindowSpec& spec) {
  if (auto* local = std::get_if<WindowSpec::LocalPage>(&spec.content)) {
    QString path = QString::fromStdString(local->path);
    if (!path.startsWith('/')) path.prepend('/');
    QUrl u;
    u.setScheme(kLocalScheme);
    u.setHost(kLocalHost);
    u.setPath(path.section('?', 0, 0));
    if (path.contains('?')) u.setQuery(path.section('?', 1));
    return u;
  }
  return QUrl(QString::fromStdString(std::get<Url>(spec.content).str()));
}

QWebEngineScript make_script(const QString& name, const QString& source) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(false);
  return s;
}

QString webchannel_source() {
  QFile f(":/qtwebchannel/qwebchannel.js");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

template <class F>
auto QtWindow::on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (app_->is_main_thread()) return f();
  auto r = app_->run_on_main_thread_wait<R>(std::function<R()>(std::forward<F>(f)),
                                            std::chrono::seconds(5));
  if (!r) return std::unexpected(r.error());
  return *r;
}

Page::Page(QWebEngineProfile* profile, QtWindow* window) : QWebEnginePage(profile), window_(window) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame) return true;
  return window_->on_navigation(url);
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                    int, const QString&) {
  // Console output is developer information; it goes to the log only when asked
  // for, since pages may print what they handle.
  static const bool enabled = qEnvironmentVariableIsSet("PELU_LOG_CONSOLE");
  if (!enabled) return;
  const char* lvl = level == WarningMessageLevel ? "warning" : level == ErrorMessageLevel ? "error" : "info";
  pelu::log::info("pelu_desktop::console", "{} {}: {}", window_->label(), lvl, message.toStdString());
}

void WindowWidget::closeEvent(QCloseEvent* event) { window_->on_close_requested(event); }

void WindowWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) window_->on_focus_changed(isActiveWindow());
  QWidget::changeEvent(event);
}

bool WindowWidget::event(QEvent* event) { return QWidget::event(event); }

QtWindow::QtWindow(QtApp* app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {}

QtWindow::~QtWindow() = default;

std::expected<void, std::string> QtWindow::create() {
  app_->check_main_thread();
  auto* widget = new WindowWidget(this);
  widget_ = widget;
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  widget->setWindowTitle(QString::fromStdString(spec_.title));
  Qt::WindowFlags flags = Qt::Window;
  if (!spec_.decorations) flags |= Qt::FramelessWindowHint;
  if (spec_.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (!spec_.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  if (spec_.skip_taskbar) flags |= Qt::Tool;
  if (!spec_.shadow) flags |= Qt::NoDropShadowWindowHint;
  flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
  if (spec_.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (spec_.maximizable && spec_.resizable) flags |= Qt::WindowMaximizeButtonHint;
  widget->setWindowFlags(flags);
  if (spec_.transparent) {
    widget->setAttribute(Qt::WA_TranslucentBackground);
  }
  if (!spec_.focused) widget->setAttribute(Qt::WA_ShowWithoutActivating);

  QSize inner(static_cast<int>(spec_.inner_size.width), static_cast<int>(spec_.inner_size.height));
  if (spec_.resizable) {
    widget->resize(inner);
    if (spec_.min_inner_size) {
      widget->setMinimumSize(static_cast<int>(spec_.min_inner_size->width),
                             static_cast<int>(spec_.min_inner_size->height));
    }
  } else {
    widget->setFixedSize(inner);
  }

  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QWebEngineView(widget);
  view_ = view;
  auto* page = new Page(app_->profile(), this);
  page_ = page;
  if (spec_.transparent) page->setBackgroundColor(Qt::transparent);
  view->setPage(page);
  layout->addWidget(view);

  auto* channel = new QWebChannel(page);
  channel_ = channel;
  auto* bridge = new Bridge(this, channel);
  bridge_ = bridge;
  channel->registerObject(QStringLiteral("peluBridge"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  auto* scripts = &page->scripts();
  scripts->insert(make_script("pelu-webchannel", webchannel_source()));
  scripts->insert(make_script("pelu-ipc", QString::fromUtf8(kIpcBootstrapScript)));
  int n = 0;
  for (const auto& s : spec_.initialization_scripts) {
    scripts->insert(make_script(QString("pelu-init-%1").arg(n++), QString::fromStdString(s)));
  }

  QObject::connect(page, &QWebEnginePage::loadStarted, widget, [this] { on_load_started(); });
  QObject::connect(page, &QWebEnginePage::loadFinished, widget, [this](bool ok) { on_load_finished(ok); });
  QObject::connect(page, &QWebEnginePage::newWindowRequested, widget,
                   [this](QWebEngineNewWindowRequest& r) { on_new_window(r); });
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, widget, [this] { (void)close(); });

  // Position: a saved state wins over the requested position or centring.
  std::optional<SavedWindowState> saved;
  if (auto* ws = app_->window_state()) saved = ws->get(spec_.label);
  if (saved) {
    widget->move(static_cast<int>(saved->frame.position.x), static_cast<int>(saved->frame.position.y));
    if (spec_.resizable) {
      widget->resize(static_cast<int>(saved->frame.size.width), static_cast<int>(saved->frame.size.height));
    }
  } else if (spec_.position) {
    widget->move(static_cast<int>(spec_.position->x), static_cast<int>(spec_.position->y));
  } else if (spec_.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      widget->move(area.center() - QPoint(inner.width() / 2, inner.height() / 2));
    }
  }
  app_->install_app_menu(widget);

  alive_ = true;
  page->load(content_url(spec_));
  if (spec_.visible) {
    if (saved && saved->maximized && spec_.resizable) widget->showMaximized();
    else widget->show();
    if (spec_.focused) {
      widget->activateWindow();
      widget->raise();
      view->setFocus();
    }
  }
  return {};
}

void QtWindow::on_close_requested(QCloseEvent* event) {
  app_->check_main_thread();
  WindowEvent e{WindowEvent::Kind::CloseRequested, spec_.label};
  app_->raise_window_event(e);
  if (e.prevent->prevented()) {
    event->ignore();
    return;
  }
  event->ignore();  // destruction below deletes the widget itself
  save_state();
  teardown();
}

void QtWindow::on_focus_changed(bool focused) {
  app_->check_main_thread();
  WindowEvent e{WindowEvent::Kind::Focused, spec_.label, focused};
  app_->raise_window_event(e);
}

void QtWindow::save_state() {
  app_->check_main_thread();
  auto* ws = app_->window_state();
  if (!ws || !widget_ || ws->denied(spec_.label)) return;
  SavedWindowState s;
  // The saved state holds the outer position and the inner size, as create()
  // restores them (move() places the frame, resize() sizes the inner area).
  QRect g = widget_->isMaximized() ? widget_->normalGeometry() : widget_->geometry();
  const QPoint decoration = widget_->geometry().topLeft() - widget_->pos();
  g.translate(-decoration);
  s.frame = Frame{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
  s.maximized = widget_->isMaximized();
  ws->put(spec_.label, s);
  ws->save();
}

void QtWindow::teardown() {
  app_->check_main_thread();
  if (!alive_.exchange(false)) return;
  if (bridge_) bridge_->close();
  auto keep = shared_from_this();
  if (widget_) {
    widget_->hide();
    // The page must go before the profile; deleting the widget deletes the view,
    // and the page is deleted explicitly since the view does not own it.
    if (page_) page_->deleteLater();
    widget_->deleteLater();
  }
  app_->window_destroyed(spec_.label);
}

bool QtWindow::on_navigation(const QUrl& qurl) {
  app_->check_main_thread();
  if (!spec_.on_navigation) return true;
  auto url = Url::parse(qurl.toString(QUrl::FullyEncoded).toStdString());
  if (!url) return false;
  // The local pages are always allowed to load themselves.
  if (url->scheme() == kLocalScheme) return true;
  return spec_.on_navigation(*url) == NavigationDecision::Allow;
}

void QtWindow::on_new_window(QWebEngineNewWindowRequest& request) {
  app_->check_main_thread();
  auto url = Url::parse(request.requestedUrl().toString(QUrl::FullyEncoded).toStdString());
  if (!url || !spec_.on_new_window) return;  // refused: nothing opens
  if (spec_.on_new_window(*url) != NavigationDecision::Allow) return;
  static int next = 1;
  WindowSpec popup;
  popup.label = spec_.label + "-popup-" + std::to_string(next++);
  popup.content = *url;
  popup.title = spec_.title;
  popup.inner_size = spec_.inner_size;
  popup.initialization_scripts = spec_.initialization_scripts;
  popup.on_navigation = spec_.on_navigation;
  popup.on_new_window = spec_.on_new_window;
  (void)app_->build_window(std::move(popup));
}

void QtWindow::on_load_started() {
  app_->check_main_thread();
  if (!page_) return;
  auto url = Url::parse(page_->requestedUrl().toString(QUrl::FullyEncoded).toStdString());
  if (spec_.on_page_load && url) spec_.on_page_load(*this, *url, PageLoadEvent::Started);
}

void QtWindow::on_load_finished(bool) {
  app_->check_main_thread();
  if (!page_) return;
  auto url = Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  if (spec_.on_page_load && url) spec_.on_page_load(*this, *url, PageLoadEvent::Finished);
}

void QtWindow::on_download(QWebEngineDownloadRequest* download) {
  app_->check_main_thread();
  auto url = Url::parse(download->url().toString(QUrl::FullyEncoded).toStdString());
  if (!url) {
    download->cancel();
    return;
  }
  // The hook sees the name the page suggested; the engine's own file name has
  // already been made unique in its folder ("report (1).pdf"), which would hide
  // the suggestion from the hook.
  QString suggested = download->suggestedFileName();
  if (suggested.isEmpty()) suggested = download->downloadFileName();
  // The engine's stand-in name for a download that suggests none: the hook is
  // told that there is no name.
  if (suggested == QLatin1String("qwe_download")) suggested.clear();
  const std::filesystem::path dest =
      std::filesystem::path(download->downloadDirectory().toStdString()) / suggested.toStdString();
  DownloadEvent requested{DownloadEvent::Kind::Requested, *url, dest};
  if (spec_.on_download && !spec_.on_download(*this, requested)) {
    download->cancel();
    return;
  }
  // An unchanged destination leaves the engine's own, non-overwriting choice.
  if (requested.destination != dest) {
    download->setDownloadDirectory(QString::fromStdString(requested.destination.parent_path().string()));
    download->setDownloadFileName(QString::fromStdString(requested.destination.filename().string()));
  }
  auto self = weak_from_this();
  QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [self, download, url] {
    auto w = self.lock();
    if (!w || !download->isFinished()) return;
    DownloadEvent finished{DownloadEvent::Kind::Finished, *url};
    finished.success = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
    if (finished.success) {
      finished.path = std::filesystem::path(download->downloadDirectory().toStdString()) /
                      download->downloadFileName().toStdString();
    }
    if (w->spec_.on_download) w->spec_.on_download(*w, finished);
  });
  download->accept();
}

std::expected<void, std::string> QtWindow::show() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    widget_->show();
    return {};
  });
}

std::expected<void, std::string> QtWindow::hide() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    widget_->hide();
    return {};
  });
}

std::expected<void, std::string> QtWindow::unminimize() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    if (widget_->isMinimized()) widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    return {};
  });
}

std::expected<void, std::string> QtWindow::set_focus() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    widget_->raise();
    widget_->activateWindow();
    if (view_) view_->setFocus();
    return {};
  });
}

std::expected<void, std::string> QtWindow::close() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    widget_->close();
    return {};
  });
}

std::expected<void, std::string> QtWindow::destroy() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_) return std::unexpected(destroyed_error());
    save_state();
    teardown();
    return {};
  });
}

std::expected<bool, std::string> QtWindow::is_visible() {
  return on_main([this]() -> std::expected<bool, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    return widget_->isVisible();
  });
}

std::expected<bool, std::string> QtWindow::is_focused() {
  return on_main([this]() -> std::expected<bool, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    return widget_->isActiveWindow();
  });
}

std::expected<bool, std::string> QtWindow::is_minimized() {
  return on_main([this]() -> std::expected<bool, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    return widget_->isMinimized();
  });
}

std::expected<Frame, std::string> QtWindow::frame() {
  return on_main([this]() -> std::expected<Frame, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    QRect g = widget_->frameGeometry();
    return Frame{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
  });
}

std::expected<void, std::string> QtWindow::set_frame(const Frame& f) {
  return on_main([this, f]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    // The frame includes the decorations; resize() sizes the inner area.
    const QSize decoration = widget_->frameGeometry().size() - widget_->size();
    widget_->move(int(f.position.x), int(f.position.y));
    widget_->resize(int(f.size.width) - decoration.width(), int(f.size.height) - decoration.height());
    return {};
  });
}

std::expected<void, std::string> QtWindow::set_always_on_top(bool on) {
  return on_main([this, on]() -> std::expected<void, std::string> {
    if (!alive_ || !widget_) return std::unexpected(destroyed_error());
    bool visible = widget_->isVisible();
    widget_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) widget_->show();
    return {};
  });
}

std::expected<void, std::string> QtWindow::eval(const std::string& script) {
  return on_main([this, script]() -> std::expected<void, std::string> {
    if (!alive_ || !page_) return std::unexpected(destroyed_error());
    page_->runJavaScript(QString::fromStdString(script));
    return {};
  });
}

std::expected<void, std::string> QtWindow::reload() {
  return on_main([this]() -> std::expected<void, std::string> {
    if (!alive_ || !page_) return std::unexpected(destroyed_error());
    page_->triggerAction(QWebEnginePage::Reload);
    return {};
  });
}

std::expected<void, std::string> QtWindow::navigate(const Url& url) {
  return on_main([this, url]() -> std::expected<void, std::string> {
    if (!alive_ || !page_) return std::unexpected(destroyed_error());
    page_->load(QUrl(QString::fromStdString(url.str())));
    return {};
  });
}

std::expected<Url, std::string> QtWindow::url() {
  return on_main([this]() -> std::expected<Url, std::string> {
    if (!alive_ || !page_) return std::unexpected(destroyed_error());
    return Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  });
}

std::expected<std::vector<Cookie>, std::string> QtWindow::cookies_for_url(const Url& url) {
  return on_main([this, url]() -> std::expected<std::vector<Cookie>, std::string> {
    if (!alive_) return std::unexpected(destroyed_error());
    std::vector<Cookie> out;
    for (const auto& c : app_->cookies()) {
      if (cookie_matches(c, url)) out.push_back(c);
    }
    return out;
  });
}

std::expected<void, std::string> QtWindow::set_cookie(const Cookie& cookie) {
  return on_main([this, cookie]() -> std::expected<void, std::string> {
    if (!alive_) return std::unexpected(destroyed_error());
    QString scheme = cookie.secure ? "https" : "http";
    QString host = QString::fromStdString(cookie.domain);
    if (host.startsWith('.')) host.remove(0, 1);
    QUrl origin(scheme + "://" + host + "/");
    app_->profile()->cookieStore()->setCookie(to_qt_cookie(cookie), origin);
    return {};
  });
}

}  // namespace pelu::fw::qt

namespace pelu::fw::qt {

namespace {
// Arguments beyond this are refused before they are parsed.
constexpr std::size_t kMaxArgsBytes = 4 * 1024 * 1024;
}  // namespace

void QtWindow::handle_invoke(const std::string& token, int id, const std::string& command,
                             const std::string& args, const std::string& href) {
  app_->check_main_thread();
  if (!alive_ || !page_ || !bridge_) return;
  QPointer<Bridge> bridge = bridge_.data();
  QString qtoken = QString::fromStdString(token);
  Responder responder([app = app_, bridge, qtoken, id](bool ok, Json value) {
    QString text = QString::fromStdString(value.dump());
    auto deliver = [bridge, qtoken, id, ok, text] {
      if (bridge) emit bridge->reply(qtoken, id, ok, text);
    };
    if (app->is_main_thread()) deliver();
    else app->run_on_main_thread(deliver);
  });

  auto page_url = Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  auto caller = Url::parse(href);
  if (!page_url || !caller || !same_origin(*page_url, *caller)) {
    responder.reject(Json("command " + command + " refused: the page has changed"));
    return;
  }
  const bool local = page_url->scheme() == kLocalScheme && page_url->host() == kLocalHost;
  const auto& permissions = app_->permissions();
  if (!permissions.knows(command)) {
    responder.reject(Json("command " + command + " not found"));
    return;
  }
  if (!permissions.allowed(command, spec_.label, local ? ContentOrigin::Local : ContentOrigin::Remote,
                           page_url->str())) {
    responder.reject(Json(command + " not allowed on window " + spec_.label));
    return;
  }
  if (args.size() > kMaxArgsBytes) {
    responder.reject(Json("invalid args for command " + command + ": too large"));
    return;
  }
  Json parsed = Json::parse(args, nullptr, false);
  if (parsed.is_discarded()) {
    responder.reject(Json("invalid args for command " + command + ": not JSON"));
    return;
  }
  Invocation inv;
  inv.command = command;
  inv.args = std::move(parsed);
  inv.window_label = spec_.label;
  inv.page_url = *page_url;
  inv.app = app_->handle();
  inv.responder = responder;
  inv.make_channel = [bridge, token](std::uint64_t channel_id) {
    return bridge ? bridge->make_channel(token, channel_id) : Channel();
  };
  app_->dispatch(inv);
}

}  // namespace pelu::fw::qt
