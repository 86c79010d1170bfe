#pragma once
// The web page of a window: hands the engine's navigation requests and console
// messages to its window. Main thread.

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <memory>

namespace pelu::fw::qt {

class QtWindow;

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

}  // namespace pelu::fw::qt
