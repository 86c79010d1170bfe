#pragma once
// The local pages' scheme: pelu://localhost/ served from the asset store. Main thread.

#include <QObject>
#include <QWebEngineUrlSchemeHandler>

#include "pelu/framework/definition.h"

namespace pelu::fw::qt {

inline constexpr const char* kLocalScheme = "pelu";
inline constexpr const char* kLocalHost = "localhost";

// Serves the local pages on pelu://localhost/.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  SchemeHandler(const AssetStore* assets, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore* assets_;
};

}  // namespace pelu::fw::qt
