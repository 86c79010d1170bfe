#include "qt_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>

#include "bridge.h"
#include "page.h"
#include "pelu/framework/cookie_match.h"
#include "pelu/log/log.h"
#include "qt_app.h"
#include "qt_cookies.h"
#include "qt_test_faces.h"
#include "scheme_handler.h"

namespace pelu::fw::qt {

extern const char* const kIpcBootstrapScript;

namespace {

constexpr const char* kTarget = "pelu_desktop::window";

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

// The bootstrap with the page scripts of the services that the application
// registered switched on.
QString ipc_bootstrap_source(const QtApp::PageServices& services) {
  QString source = QString::fromUtf8(kIpcBootstrapScript);
  const QString flags =
      QStringLiteral("{opener: %1, dialogs: %2}")
          .arg(services.opener ? "true" : "false", services.dialogs ? "true" : "false");
  source.replace(QStringLiteral("/*@PELU_SERVICES@*/{}"), flags);
  return source;
}

bool is_local(const WindowSpec& spec) {
  return std::holds_alternative<WindowSpec::LocalPage>(spec.content);
}

QString webchannel_source() {
  QFile f(":/qtwebchannel/qwebchannel.js");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

template <class R, class F>
Result<R> QtWindow::on_live(F f) {
  std::function<Result<R>()> work = [weak = weak_from_this(), f = std::move(f)]() -> Result<R> {
    auto self = weak.lock();
    if (!self || !self->alive_ || !self->widget_ || !self->page_)
      return std::unexpected(window_destroyed_error());
    return f(*self);
  };
  if (main_->is_main_thread()) return work();
  auto answer = call_on_main_thread<Result<R>>(*main_, std::move(work), kWindowOpTimeout);
  if (!answer) return std::unexpected(answer.error());
  return std::move(*answer);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  if (auto window = window_.lock())
    window->on_close_requested(event);
  else
    event->ignore();
}

void WindowWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    if (auto window = window_.lock()) window->on_focus_changed(isActiveWindow());
  }
  QWidget::changeEvent(event);
}

bool WindowWidget::event(QEvent* event) { return QWidget::event(event); }

QtWindow::QtWindow(QtApp* app, std::shared_ptr<MainThreadQueue> main, WindowSpec spec)
    : app_(app), main_(std::move(main)), spec_(std::move(spec)) {}

QtWindow::~QtWindow() = default;

std::expected<void, std::string> QtWindow::create() {
  app_->check_main_thread();
  const std::weak_ptr<QtWindow> weak = weak_from_this();
  auto* widget = new WindowWidget(weak);
  widget_ = widget;
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  widget->setWindowTitle(QString::fromStdString(spec_.title));
  if (!app_->window_icon().isNull()) widget->setWindowIcon(app_->window_icon());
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
  auto* page = new Page(app_->profile(), weak);
  page_ = page;
  if (spec_.transparent) page->setBackgroundColor(Qt::transparent);
  // No window without a user action, from any frame: the engine refuses those
  // itself. The top document's own window.open without one goes to the
  // new-window hook through the bridge (see the bootstrap script).
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // A page that must keep running while its window is hidden stays in the
  // active lifecycle state; the engine's timer and renderer throttling of
  // background pages is off for the whole program (see QtRuntime).
  if (!spec_.background_throttling) {
    page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    QObject::connect(page, &QWebEnginePage::lifecycleStateChanged, page,
                     [page](QWebEnginePage::LifecycleState s) {
                       if (s != QWebEnginePage::LifecycleState::Active)
                         page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
                     });
  }
  if (!spec_.focusable || !spec_.web_view_focused)
    view->setFocusPolicy(spec_.focusable ? Qt::ClickFocus : Qt::NoFocus);
  view->setPage(page);
  layout->addWidget(view);

  auto* channel = new QWebChannel(page);
  channel_ = channel;
  auto* bridge = new Bridge(weak, channel);
  bridge_ = bridge;
  channel->registerObject(QStringLiteral("peluBridge"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  auto* scripts = &page->scripts();
  scripts->insert(make_script("pelu-webchannel", webchannel_source()));
  scripts->insert(make_script("pelu-ipc", ipc_bootstrap_source(app_->page_services())));
  int n = 0;
  for (const auto& s : spec_.initialization_scripts) {
    scripts->insert(make_script(QString("pelu-init-%1").arg(n++), QString::fromStdString(s)));
  }

  // The engine's signals hold the window weakly; each call into the window keeps
  // it alive until it returns, since a hook may close or destroy it.
  QObject::connect(page, &QWebEnginePage::loadingChanged, widget,
                   [weak](const QWebEngineLoadingInfo& info) {
                     if (auto self = weak.lock()) self->on_loading_changed(info);
                   });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, widget,
                   [weak](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     if (auto self = weak.lock()) self->on_render_process_terminated(status, code);
                   });
  QObject::connect(page, &QWebEnginePage::newWindowRequested, widget,
                   [weak](QWebEngineNewWindowRequest& r) {
                     if (auto self = weak.lock()) self->on_new_window(r);
                   });
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, widget, [weak] {
    if (auto self = weak.lock()) (void)self->close();
  });
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, widget,
                   [weak](const QUrl& origin, QWebEnginePage::Feature feature) {
                     if (auto self = weak.lock()) self->on_feature_permission(origin, feature);
                   });

  // Position: a requested position is kept; otherwise a saved state wins over
  // centring. A saved size applies to resizable windows.
  std::optional<SavedWindowState> saved;
  if (auto* ws = app_->window_state()) saved = ws->get(spec_.label);
  if (saved && spec_.resizable) {
    widget->resize(static_cast<int>(saved->frame.size.width),
                   static_cast<int>(saved->frame.size.height));
  }
  if (spec_.position) {
    widget->move(static_cast<int>(spec_.position->x), static_cast<int>(spec_.position->y));
  } else if (saved) {
    widget->move(static_cast<int>(saved->frame.position.x),
                 static_cast<int>(saved->frame.position.y));
  } else if (spec_.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      widget->move(area.center() - QPoint(inner.width() / 2, inner.height() / 2));
    }
  }
  // The menu bar sits above the web view here (macOS shows it at the top of the
  // screen): the window grows by its height so that the page keeps its size.
  if (const int bar = app_->install_app_menu(widget); bar > 0) {
    if (!spec_.resizable) {
      widget->setFixedSize(inner.width(), inner.height() + bar);
    } else {
      if (!saved) widget->resize(widget->width(), widget->height() + bar);
      if (spec_.min_inner_size) {
        widget->setMinimumSize(static_cast<int>(spec_.min_inner_size->width),
                               static_cast<int>(spec_.min_inner_size->height) + bar);
      }
    }
  }

  alive_ = true;
  page->load(content_url(spec_));
  if (spec_.visible) {
    if (saved && saved->maximized && spec_.resizable)
      widget->showMaximized();
    else
      widget->show();
    if (spec_.focused) {
      widget->activateWindow();
      widget->raise();
      if (spec_.web_view_focused) view->setFocus();
    }
  }
  return {};
}

void QtWindow::on_close_requested(QCloseEvent* event) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  WindowEvent e{WindowEvent::Kind::CloseRequested, spec_.label};
  app_->raise_window_event(e);
  event->ignore();  // destruction below deletes the widget itself
  // The handler may have destroyed the window itself.
  if (e.prevent->prevented() || !alive_) return;
  save_state();
  teardown();
}

void QtWindow::on_focus_changed(bool focused) {
  app_->check_main_thread();
  auto keep = shared_from_this();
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
  auto keep = shared_from_this();
  if (!alive_) return false;
  last_decided_ = qurl;
  // A window that shows a local page may load local pages; any other URL, and
  // any URL in a window of remote content, is the window's policy's to decide.
  if (is_local(spec_) && qurl.scheme() == QLatin1String(kLocalScheme)) return true;
  if (!spec_.on_navigation) return true;
  auto url = Url::parse(qurl.toString(QUrl::FullyEncoded).toStdString());
  if (!url) return false;
  return spec_.on_navigation(*url) == NavigationDecision::Allow;
}

bool QtWindow::on_frame_navigation(const QUrl& qurl) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_) return false;
  const QString scheme = qurl.scheme().toLower();
  if (spec_.on_frame_navigation) {
    auto url = Url::parse(qurl.toString(QUrl::FullyEncoded).toStdString());
    if (!url) return false;
    return spec_.on_frame_navigation(*url) == NavigationDecision::Allow;
  }
  static const QStringList kFrameSchemes = {"http", "https", "about", "data", "blob"};
  if (kFrameSchemes.contains(scheme)) return true;
  return is_local(spec_) && scheme == QLatin1String(kLocalScheme);
}

void QtWindow::on_new_window(QWebEngineNewWindowRequest& request) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_) return;
  // The engine asks only on a user action: window.open without one is refused by
  // the engine itself (see create()) and reaches open_window through the bridge.
  auto url = Url::parse(request.requestedUrl().toString(QUrl::FullyEncoded).toStdString());
  if (!url) return;  // refused: nothing opens
  open_window(NewWindowRequest{*url, request.isUserInitiated(), std::nullopt});
}

void QtWindow::open_window(const NewWindowRequest& request) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!spec_.on_new_window || spec_.on_new_window(request) != NavigationDecision::Allow) return;
  // A hook that destroyed its own window opens nothing.
  if (!alive_) return;
  static int next = 1;
  WindowSpec popup;
  popup.label = spec_.label + "-popup-" + std::to_string(next++);
  popup.content = request.url;
  popup.title = spec_.title;
  popup.inner_size = spec_.inner_size;
  popup.initialization_scripts = spec_.initialization_scripts;
  popup.on_navigation = spec_.on_navigation;
  popup.on_frame_navigation = spec_.on_frame_navigation;
  popup.on_new_window = spec_.on_new_window;
  (void)app_->build_window(std::move(popup));
}

void QtWindow::raise_page_load(PageLoadEvent event) {
  auto keep = shared_from_this();
  if (!alive_ || !page_ || !spec_.on_page_load) return;
  auto url = Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  if (url) spec_.on_page_load(*this, *url, event);
}

void QtWindow::on_loading_changed(const QWebEngineLoadingInfo& info) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_ || !page_) return;
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus: {
      load_ = Load{true, false, page_->url(), false};
      // The engine loads some URLs (about:blank) without asking first; the policy
      // hears of them here, and a refused one is undone when it has loaded.
      if (info.url() != last_decided_ && !on_navigation(info.url())) load_.refused = true;
      last_decided_.clear();
      return;
    }
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus: {
      if (!load_.pending) return;
      // A load that ends with a document of its own (a page, an error page)
      // replaced the old one, even when no script of the new one said hello.
      const bool replaced = load_.started_raised ||
                            info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                            info.isErrorPage();
      if (replaced && !load_.started_raised) raise_page_load(PageLoadEvent::Started);
      Load done = load_;
      load_ = Load{};
      if (replaced) raise_page_load(PageLoadEvent::Finished);
      if (done.refused && replaced && alive_ && page_ && !done.restore.isEmpty() &&
          done.restore.scheme() != QLatin1String("about")) {
        page_->load(done.restore);
      }
      return;
    }
  }
}

void QtWindow::on_feature_permission(const QUrl& origin, QWebEnginePage::Feature feature) {
  if (!alive_ || !page_ || feature != QWebEnginePage::MediaAudioCapture) return;
  // The microphone alone, for an origin the window's hook grants; camera and
  // screen requests are not the program's to grant.
  bool granted = false;
  if (spec_.on_microphone_request) {
    auto url = Url::parse(origin.toString(QUrl::FullyEncoded).toStdString());
    granted = url && spec_.on_microphone_request(*url);
  }
  page_->setFeaturePermission(
      origin, feature,
      granted ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
}

void QtWindow::on_microphone_report(int live, int muted) {
  microphone_live_ = std::max(live, 0);
  microphone_muted_ = std::clamp(muted, 0, microphone_live_);
}

void QtWindow::on_document_created() {
  app_->check_main_thread();
  auto keep = shared_from_this();
  // A new document has captured nothing yet.
  microphone_live_ = 0;
  microphone_muted_ = 0;
  // A new document of the top frame: the load in progress replaced the old one.
  if (!load_.pending || load_.started_raised) return;
  load_.started_raised = true;
  raise_page_load(PageLoadEvent::Started);
}

void QtWindow::on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                            int exit_code) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_) return;
  load_ = Load{};
  microphone_live_ = 0;
  microphone_muted_ = 0;
  RenderProcessGone gone;
  gone.exit_code = exit_code;
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      gone.status = RenderProcessGone::Status::Normal;
      break;
    case QWebEnginePage::AbnormalTerminationStatus:
      gone.status = RenderProcessGone::Status::Abnormal;
      break;
    case QWebEnginePage::CrashedTerminationStatus:
      gone.status = RenderProcessGone::Status::Crashed;
      break;
    case QWebEnginePage::KilledTerminationStatus:
      gone.status = RenderProcessGone::Status::Killed;
      break;
  }
  if (spec_.on_render_process_gone) spec_.on_render_process_gone(*this, gone);
}

void QtWindow::on_download(QWebEngineDownloadRequest* download) {
  app_->check_main_thread();
  auto keep = shared_from_this();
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
    download->setDownloadDirectory(
        QString::fromStdString(requested.destination.parent_path().string()));
    download->setDownloadFileName(
        QString::fromStdString(requested.destination.filename().string()));
  }
  auto self = weak_from_this();
  QObject::connect(
      download, &QWebEngineDownloadRequest::isFinishedChanged, download, [self, download, url] {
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

Result<void> QtWindow::show() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.widget_->show();
    return {};
  });
}

Result<void> QtWindow::hide() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.widget_->hide();
    return {};
  });
}

Result<void> QtWindow::unminimize() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    if (w.widget_->isMinimized())
      w.widget_->setWindowState(w.widget_->windowState() & ~Qt::WindowMinimized);
    return {};
  });
}

Result<void> QtWindow::set_focus() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.widget_->raise();
    w.widget_->activateWindow();
    if (w.view_) w.view_->setFocus();
    return {};
  });
}

Result<void> QtWindow::close() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.widget_->close();
    return {};
  });
}

Result<void> QtWindow::destroy() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.save_state();
    w.teardown();
    return {};
  });
}

Result<bool> QtWindow::is_visible() {
  return on_live<bool>([](QtWindow& w) -> Result<bool> { return w.widget_->isVisible(); });
}

Result<bool> QtWindow::is_focused() {
  return on_live<bool>([](QtWindow& w) -> Result<bool> { return w.widget_->isActiveWindow(); });
}

Result<bool> QtWindow::is_minimized() {
  return on_live<bool>([](QtWindow& w) -> Result<bool> { return w.widget_->isMinimized(); });
}

Result<Frame> QtWindow::frame() {
  return on_live<Frame>([](QtWindow& w) -> Result<Frame> {
    QRect g = w.widget_->frameGeometry();
    return Frame{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
  });
}

Result<void> QtWindow::set_frame(const Frame& f) {
  return on_live<void>([f](QtWindow& w) -> Result<void> {
    // The frame includes the decorations; resize() sizes the inner area.
    const QSize decoration = w.widget_->frameGeometry().size() - w.widget_->size();
    w.widget_->move(int(f.position.x), int(f.position.y));
    w.resize_widget(
        QSize(int(f.size.width) - decoration.width(), int(f.size.height) - decoration.height()));
    return {};
  });
}

void QtWindow::resize_widget(const QSize& size) {
  // A window that the user cannot resize has a fixed size, which the program
  // changes by fixing the new one.
  if (spec_.resizable)
    widget_->resize(size);
  else
    widget_->setFixedSize(size);
}

Result<void> QtWindow::animate_frame(const Frame& f) {
  return on_live<void>([f](QtWindow& w) -> Result<void> {
    const QSize decoration = w.widget_->frameGeometry().size() - w.widget_->size();
    const QRect from(w.widget_->pos(), w.widget_->size());
    const QRect to(int(f.position.x), int(f.position.y), int(f.size.width) - decoration.width(),
                   int(f.size.height) - decoration.height());
    // Each step moves and sizes the widget the way set_frame does, so that a
    // fixed-size window follows too; the animation belongs to the widget and ends
    // with it.
    auto* animation = new QVariantAnimation(w.widget_);
    animation->setDuration(150);
    animation->setStartValue(from);
    animation->setEndValue(to);
    std::weak_ptr<QtWindow> weak = w.weak_from_this();
    QObject::connect(animation, &QVariantAnimation::valueChanged, w.widget_,
                     [weak](const QVariant& value) {
                       auto self = weak.lock();
                       if (!self || !self->alive_ || !self->widget_) return;
                       const QRect r = value.toRect();
                       self->widget_->move(r.topLeft());
                       self->resize_widget(r.size());
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return {};
  });
}

Result<void> QtWindow::set_size(const Size& inner) {
  return on_live<void>([inner](QtWindow& w) -> Result<void> {
    // The inner size is the web view's; what the widget holds besides (a menu
    // bar) stays.
    const int extra = w.view_ ? w.widget_->height() - w.view_->height() : 0;
    w.resize_widget(QSize(int(inner.width), int(inner.height) + std::max(extra, 0)));
    return {};
  });
}

Result<void> QtWindow::set_position(const Position& physical) {
  return on_live<void>([physical](QtWindow& w) -> Result<void> {
    // Qt places windows in logical pixels of the screen that holds the point.
    double scale = 1.0;
    for (QScreen* screen : QGuiApplication::screens()) {
      const double s = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
      const QRect g = screen->geometry();
      const QRectF px(g.x() * s, g.y() * s, g.width() * s, g.height() * s);
      if (px.contains(physical.x, physical.y)) {
        scale = s;
        break;
      }
    }
    w.widget_->move(int(physical.x / scale), int(physical.y / scale));
    return {};
  });
}

Result<void> QtWindow::order_front_regardless() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    // In front of the others without taking the activation from whoever has it.
    const bool was = w.widget_->testAttribute(Qt::WA_ShowWithoutActivating);
    w.widget_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w.widget_->show();
    w.widget_->raise();
    w.widget_->setAttribute(Qt::WA_ShowWithoutActivating, was);
    return {};
  });
}

Result<void> QtWindow::order_out() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.widget_->hide();
    return {};
  });
}

Result<void> QtWindow::set_always_on_top(bool on) {
  return on_live<void>([on](QtWindow& w) -> Result<void> {
    bool visible = w.widget_->isVisible();
    w.widget_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) w.widget_->show();
    return {};
  });
}

Result<void> QtWindow::eval(const std::string& script) {
  return on_live<void>([script](QtWindow& w) -> Result<void> {
    w.page_->runJavaScript(QString::fromStdString(script));
    return {};
  });
}

Result<void> QtWindow::reload() {
  return on_live<void>([](QtWindow& w) -> Result<void> {
    w.page_->triggerAction(QWebEnginePage::Reload);
    return {};
  });
}

Result<void> QtWindow::navigate(const Url& url) {
  return on_live<void>([url](QtWindow& w) -> Result<void> {
    w.page_->load(QUrl(QString::fromStdString(url.str())));
    return {};
  });
}

Result<Url> QtWindow::url() {
  return on_live<Url>([](QtWindow& w) -> Result<Url> {
    auto parsed = Url::parse(w.page_->url().toString(QUrl::FullyEncoded).toStdString());
    if (!parsed)
      return std::unexpected(Error{ErrorCode::Failed, "the page's address cannot be read"});
    return *parsed;
  });
}

Result<void> QtWindow::add_document_script(const std::string& script) {
  return on_live<void>([script](QtWindow& w) -> Result<void> {
    w.page_->scripts().insert(make_script(QStringLiteral("pelu-doc-%1").arg(w.document_scripts_++),
                                          QString::fromStdString(script)));
    return {};
  });
}

Result<std::optional<MediaCaptureState>> QtWindow::microphone_capture_state() {
  return on_live<std::optional<MediaCaptureState>>(
      [](QtWindow& w) -> Result<std::optional<MediaCaptureState>> {
        if (w.microphone_live_ == 0) return MediaCaptureState::None;
        if (w.microphone_muted_ >= w.microphone_live_) return MediaCaptureState::Muted;
        return MediaCaptureState::Active;
      });
}

Result<std::vector<Cookie>> QtWindow::cookies_for_url(const Url& url) {
  return on_live<std::vector<Cookie>>([url](QtWindow& w) -> Result<std::vector<Cookie>> {
    if (QtTestFaces* faces = w.app_->test_faces()) faces->record_cookie_read(w.label());
    std::vector<Cookie> out;
    for (const auto& c : w.app_->cookies()) {
      if (cookie_matches(c, url)) out.push_back(c);
    }
    return out;
  });
}

Result<void> QtWindow::set_cookie(const Cookie& cookie) {
  return on_live<void>([cookie](QtWindow& w) -> Result<void> {
    QString scheme = cookie.secure ? "https" : "http";
    QString host = QString::fromStdString(cookie.domain);
    const bool host_only = !host.startsWith('.');
    if (!host_only) host.remove(0, 1);
    QUrl origin(scheme + "://" + host + "/");
    QNetworkCookie qt_cookie = to_qt_cookie(cookie);
    // A cookie of the host alone carries no Domain attribute: with one, the engine
    // would store a second cookie for the host and all its subdomains beside the
    // first, instead of replacing it.
    if (host_only) qt_cookie.setDomain(QString());
    w.app_->profile()->cookieStore()->setCookie(qt_cookie, origin);
    return {};
  });
}

}  // namespace pelu::fw::qt

namespace pelu::fw::qt {

Responder QtWindow::responder_for(const std::string& token, int id) {
  QPointer<Bridge> bridge = bridge_.data();
  QString qtoken = QString::fromStdString(token);
  // The answer may come from any thread, also after the window or the whole
  // application is gone: it reaches the page through the main-thread queue, which
  // drops it once the application stopped, and at once when given on the main
  // thread.
  return Responder([main = main_, bridge, qtoken, id](bool ok, const Json& value) {
    QString text = QString::fromStdString(value.dump());
    main->deliver([bridge, qtoken, id, ok, text] {
      if (bridge) emit bridge->reply(qtoken, id, ok, text);
    });
  });
}

void QtWindow::handle_service(const std::string& token, int id, const std::string& name,
                              const std::string& args, const std::string& href) {
  app_->check_main_thread();
  auto keep = shared_from_this();
  if (!alive_ || !page_ || !bridge_) return;
  Responder responder = responder_for(token, id);
  auto page_url = Url::parse(page_->url().toString(QUrl::FullyEncoded).toStdString());
  auto caller = Url::parse(href);
  if (!page_url || !caller || !same_origin(*page_url, *caller)) {
    responder.reject(Json("service " + name + " refused: the page has changed"));
    return;
  }
  if (args.size() > kMaxArgsBytes) {
    responder.reject(Json("invalid args for service " + name + ": too large"));
    return;
  }
  if (json_nesting_exceeds(args, kMaxArgsDepth)) {
    responder.reject(Json("invalid args for service " + name + ": nested deeper than " +
                          std::to_string(kMaxArgsDepth) + " levels"));
    return;
  }
  Json parsed = Json::parse(args, nullptr, false);
  if (!parsed.is_object()) {
    responder.reject(Json("invalid args for service " + name + ": not a JSON object"));
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto& services = app_->page_services();
  if (name == "window.open") {
    auto target = text_arg("url");
    auto url = target ? Url::parse(*target) : std::unexpected(std::string("no url"));
    if (!url) {
      responder.reject(Json("invalid args for service window.open: url"));
      return;
    }
    open_window(NewWindowRequest{*url, false, *page_url});
    responder.resolve(nullptr);
  } else if (name == "opener.link" && services.opener) {
    auto target = text_arg("url");
    auto url = target ? Url::parse(*target) : std::unexpected(std::string("no url"));
    if (!url) {
      responder.reject(Json("invalid args for service opener.link: url"));
      return;
    }
    if (services.open_link) {
      services.open_link(app_->handle(), *url);
    } else if (auto r = app_->opener().open_url(url->str()); !r) {
      pelu::log::warn(kTarget, "opener: {}", r.error());
    }
    responder.resolve(nullptr);
  } else if (name == "media.microphone") {
    // The document's capture of the microphone, as the page script counts it.
    auto count = [&](const char* key) {
      auto it = parsed.find(key);
      return it != parsed.end() && it->is_number_integer()
                 ? int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 1 << 20))
                 : 0;
    };
    on_microphone_report(count("live"), count("muted"));
    responder.resolve(nullptr);
  } else if ((name == "dialog.message" || name == "dialog.confirm") && services.dialogs) {
    auto message = text_arg("message");
    if (!message) {
      responder.reject(Json("invalid args for service " + name + ": message"));
      return;
    }
    const std::string title = app_->package().name;
    if (name == "dialog.message") {
      app_->dialogs().message(MessageDialog{DialogKind::Info, title, *message, "OK"},
                              [responder]() mutable { responder.resolve(nullptr); });
    } else {
      app_->dialogs().confirm(ConfirmDialog{DialogKind::Info, title, *message, "OK", "Abbrechen"},
                              [responder](bool yes) mutable { responder.resolve(Json(yes)); });
    }
  } else {
    responder.reject(Json("service " + name + " not found"));
  }
}

}  // namespace pelu::fw::qt
