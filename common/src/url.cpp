#include "pelu/common/url.h"

#include <QString>
#include <QUrl>

namespace pelu {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string to_std(const QString& s) { return s.toStdString(); }

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
  QUrl q(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!q.isValid()) return std::unexpected(to_std(q.errorString()));
  if (q.scheme().isEmpty()) return std::unexpected(std::string("relative URL without a base"));
  Url u;
  u.scheme_ = to_std(q.scheme().toLower());
  if (auto d = default_port(u.scheme_); d && q.port() == *d) q.setPort(-1);
  if (is_special(u.scheme_) && u.scheme_ != "file" && q.host().isEmpty()) {
    return std::unexpected(std::string("empty host"));
  }
  if (is_special(u.scheme_) && q.path().isEmpty()) q.setPath("/");
  u.host_ = to_std(q.host(QUrl::FullyEncoded).toLower());
  if (q.port() >= 0) u.port_ = static_cast<std::uint16_t>(q.port());
  u.path_ = to_std(q.path(QUrl::FullyEncoded));
  if (q.hasQuery()) u.query_ = to_std(q.query(QUrl::FullyEncoded));
  if (q.hasFragment()) u.fragment_ = to_std(q.fragment(QUrl::FullyEncoded));
  u.username_ = to_std(q.userName(QUrl::FullyEncoded));
  u.password_ = to_std(q.password(QUrl::FullyEncoded));
  u.text_ = to_std(q.toString(QUrl::FullyEncoded));
  return u;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::expected<Url, std::string> Url::join(std::string_view reference) const {
  QUrl base(QString::fromStdString(text_), QUrl::StrictMode);
  QUrl rel(QString::fromUtf8(reference.data(), static_cast<qsizetype>(reference.size())),
           QUrl::StrictMode);
  if (!rel.isValid()) return std::unexpected(to_std(rel.errorString()));
  return Url::parse(to_std(base.resolved(rel).toString(QUrl::FullyEncoded)));
}

std::string origin_text(const Url& url) {
  std::string out = url.scheme() + "://" + url.host();
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_known_default() == b.port_or_known_default();
}

bool same_origin_as_text(const Url& url, std::string_view text) {
  auto parsed = Url::parse(text);
  return parsed && same_origin(url, *parsed);
}

}  // namespace pelu
