/*
 * Translates cookies field by field between the framework's record and the engine's type, without
 * keeping state. In both directions a cookie without an expiry is a session cookie, and expiry
 * times travel as milliseconds since the Unix epoch.
 */
#include "qt_cookies.h"

#include <QDateTime>
#include <chrono>

namespace pelu::fw::qt {

Cookie from_qt_cookie(const QNetworkCookie& c) {
  Cookie out;
  out.name = c.name().toStdString();
  out.value = c.value().toStdString();
  out.domain = c.domain().toStdString();
  // An empty path and "/" give the same record, so QtApp's cookie key does not tell them apart.
  out.path = c.path().isEmpty() ? "/" : c.path().toStdString();
  out.secure = c.isSecure();
  out.http_only = c.isHttpOnly();
  switch (c.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Lax:
      out.same_site = "Lax";
      break;
    case QNetworkCookie::SameSite::Strict:
      out.same_site = "Strict";
      break;
    case QNetworkCookie::SameSite::None:
      out.same_site = "None";
      break;
    // Any other policy leaves same_site as the record was constructed.
    default:
      break;
  }
  if (!c.isSessionCookie()) {
    out.expires = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(c.expirationDate().toMSecsSinceEpoch()));
  }
  return out;
}

QNetworkCookie to_qt_cookie(const Cookie& c) {
  QNetworkCookie out(QByteArray::fromStdString(c.name), QByteArray::fromStdString(c.value));
  out.setDomain(QString::fromStdString(c.domain));
  out.setPath(QString::fromStdString(c.path));
  out.setSecure(c.secure);
  out.setHttpOnly(c.http_only);
  // The match is case-sensitive; for other text, such as "lax", no policy is set.
  if (c.same_site == "Lax")
    out.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
  else if (c.same_site == "Strict")
    out.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
  else if (c.same_site == "None")
    out.setSameSitePolicy(QNetworkCookie::SameSite::None);
  if (c.expires) {
    // Drops fractions of a millisecond: 1.9996 s becomes 1999 ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.expires->time_since_epoch());
    out.setExpirationDate(QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC));
  }
  return out;
}

}  // namespace pelu::fw::qt
