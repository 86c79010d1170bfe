#include "pelu/url/url.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "url_parser.h"

namespace pelu {
namespace {

using url_detail::UrlRecord;

std::string to_std(const QString& s) { return s.toStdString(); }

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  return url_detail::special_default_port(scheme);
}

struct Url::Builder {
  static Url from(const UrlRecord& r) {
    Url u;
    u.scheme_ = r.scheme;
    u.host_ = r.host.value_or("");
    u.port_ = r.port;
    u.path_ = url_detail::serialize_path(r);
    u.query_ = r.query;
    u.fragment_ = r.fragment;
    u.username_ = r.username;
    u.password_ = r.password;
    u.text_ = url_detail::serialize(r);
    return u;
  }
};

std::expected<Url, std::string> Url::parse(std::string_view text) {
  auto record = url_detail::parse_url(text, nullptr);
  if (!record) return std::unexpected(record.error());
  return Builder::from(*record);
}

std::expected<Url, std::string> Url::parse_strict(std::string_view text) {
  // Qt's strict reader decides what is well-formed, and its path, query and
  // fragment are the text as written...
  QUrl q(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!q.isValid()) return std::unexpected(to_std(q.errorString()));
  if (q.scheme().isEmpty()) return std::unexpected(std::string("relative URL without a base"));
  const std::string scheme = to_std(q.scheme().toLower());
  const bool special = url_detail::is_special_scheme(scheme);
  if (special && scheme != "file" && q.host().isEmpty())
    return std::unexpected(std::string("empty host"));
  // ...while scheme, user info, host and port are the ones a browser reads from
  // the same text: one canonical host for both readings, and a port past 65535
  // refused (Qt's reader cuts it down to 16 bits, one port reading as another).
  auto record = url_detail::parse_url(text, nullptr);
  if (!record) return std::unexpected(record.error());
  std::string path = to_std(q.path(QUrl::FullyEncoded));
  if (special && path.empty()) path = "/";
  if (path != url_detail::serialize_path(*record)) {
    record->path.clear();
    record->opaque_path = path;  // as written
  }
  record->query.reset();
  record->fragment.reset();
  if (q.hasQuery()) record->query = to_std(q.query(QUrl::FullyEncoded));
  if (q.hasFragment()) record->fragment = to_std(q.fragment(QUrl::FullyEncoded));
  return Builder::from(*record);
}

bool Url::host_is_ip_address() const {
  if (host_.starts_with('[')) return true;
  // The parser reads a special URL's host whose last label is a number as an
  // IPv4 address (or refuses it), so such a host is always in dotted decimal.
  if (!url_detail::is_special_scheme(scheme_) || host_.empty()) return false;
  const std::string_view last = std::string_view(host_).substr(host_.rfind('.') + 1);
  return !last.empty() &&
         std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::expected<Url, std::string> Url::join(std::string_view reference) const {
  auto base = url_detail::parse_url(text_, nullptr);
  if (!base) return std::unexpected(base.error());
  auto record = url_detail::parse_url(reference, &*base);
  if (!record) return std::unexpected(record.error());
  return Builder::from(*record);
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
