/*
 * Decides whether a cookie applies to a URL: host, path, scheme and expiry are tested in turn, and
 * the first one that fails answers false.
 */
#include "pelu/framework/cookie_match.h"

#include <chrono>
#include <string>

namespace pelu::fw {

bool cookie_matches(const Cookie& c, const Url& url) {
  std::string domain = c.domain;
  const std::string& host = url.host();
  bool host_only = domain.empty() || domain[0] != '.';
  if (!host_only) domain.erase(0, 1);
  if (host_only) {
    if (!c.domain.empty() && host != c.domain) return false;
  } else if (host != domain && !(host.size() > domain.size() && host.ends_with("." + domain))) {
    return false;
  }
  const std::string& path = url.path();
  const std::string& cpath = c.path.empty() ? std::string("/") : c.path;
  if (!path.starts_with(cpath)) return false;
  // A prefix counts only at a segment border: "/foo" covers "/foo" and "/foo/bar" but not
  // "/foobar".
  if (path.size() > cpath.size() && cpath.back() != '/' && path[cpath.size()] != '/') return false;
  if (c.secure && url.scheme() != "https") return false;
  if (c.expires && *c.expires <= std::chrono::system_clock::now()) return false;
  return true;
}

}  // namespace pelu::fw
