#pragma once
// A window of the Qt runtime and its top-level widget.

#include <QCloseEvent>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"
#include "page.h"
#include "pelu/framework/definition.h"

namespace pelu::fw::qt {

class QtApp;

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
  void on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                    int exit_code);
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

}  // namespace pelu::fw::qt
