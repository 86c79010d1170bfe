#include "page.h"

#include <QtGlobal>

#include "pelu/log/log.h"
#include "qt_window.h"

namespace pelu::fw::qt {

Page::Page(QWebEngineProfile* profile, std::weak_ptr<QtWindow> window)
    : QWebEnginePage(profile), window_(std::move(window)) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // Held for the length of the hook, which may destroy the window.
  auto window = window_.lock();
  if (!window) return false;
  // A frame's navigation that this accepts and the engine cannot load itself (an
  // unknown scheme) would go to the system's URL handler: every frame asks.
  if (!is_main_frame) return window->on_frame_navigation(url);
  return window->on_navigation(url);
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                    int, const QString&) {
  // Console output is developer information; it goes to the log only when asked
  // for, since pages may print what they handle.
  static const bool enabled = qEnvironmentVariableIsSet("PELU_LOG_CONSOLE");
  if (!enabled) return;
  const char* lvl = level == WarningMessageLevel ? "warning"
                    : level == ErrorMessageLevel ? "error"
                                                 : "info";
  auto window = window_.lock();
  if (!window) return;
  pelu::log::info("pelu_desktop::console", "{} {}: {}", window->label(), lvl,
                  message.toStdString());
}

}  // namespace pelu::fw::qt
