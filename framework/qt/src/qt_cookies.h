#pragma once
// The framework's cookie record to and from the engine's cookie type.

#include <QNetworkCookie>

#include "pelu/framework/types.h"

namespace pelu::fw::qt {

Cookie from_qt_cookie(const QNetworkCookie& c);
QNetworkCookie to_qt_cookie(const Cookie& c);

}  // namespace pelu::fw::qt
