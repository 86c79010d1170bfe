/*
 * Tests whether a cookie would be sent with a URL, judged by domain, path, the secure flag and
 * expiry. The cookie() and matches() helpers turn short text into a Cookie and a parsed Url, so
 * that a rule fits on one table row.
 */
#include "pelu/framework/cookie_match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace pelu::fw {
namespace {

// Leaves the expiry unset, so table rows depend on domain, path and secure alone.
Cookie cookie(std::string domain, std::string path = "/", bool secure = false) {
  Cookie c;
  c.name = "KEYCLOAK_IDENTITY";
  c.value = "v";
  c.domain = std::move(domain);
  c.path = std::move(path);
  c.secure = secure;
  return c;
}

bool matches(const Cookie& c, const std::string& url) {
  // A URL that does not parse is reported as a failure and counts as no match, so the pointer-like
  // result is not dereferenced.
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return parsed && cookie_matches(c, *parsed);
}

TEST(CookieMatch, Table) {
  struct Case {
    Cookie cookie;
    std::string url;
    bool expected;
  };
  // Two rows guard against plain text comparison. "badexample.com" ends in "example.com" but has
  // no dot before it, so ".example.com" must not match. "/authx" begins with "/auth" but goes on
  // with "x" instead of a slash, so it is outside that path.
  const Case cases[] = {
      // Host-only: exactly the host.
      {cookie("id.example.com"), "https://id.example.com/auth", true},
      {cookie("id.example.com"), "https://sub.id.example.com/", false},
      {cookie("id.example.com"), "https://example.com/", false},
      // An empty domain goes with any host.
      {cookie(""), "https://anything.test/", true},
      // A leading dot: the domain and its subdomains, not a look-alike.
      {cookie(".example.com"), "https://example.com/", true},
      {cookie(".example.com"), "https://a.b.example.com/", true},
      {cookie(".example.com"), "https://badexample.com/", false},
      // Path prefix on segment boundaries.
      {cookie("h.test", "/auth"), "https://h.test/auth", true},
      {cookie("h.test", "/auth"), "https://h.test/auth/realms", true},
      {cookie("h.test", "/auth"), "https://h.test/authx", false},
      {cookie("h.test", "/auth/"), "https://h.test/auth/x", true},
      {cookie("h.test", "/auth"), "https://h.test/", false},
      {cookie("h.test", ""), "https://h.test/x", true},
      // Secure cookies only over HTTPS.
      {cookie("h.test", "/", true), "http://h.test/", false},
      {cookie("h.test", "/", true), "https://h.test/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.cookie, c.url), c.expected)
        << c.cookie.domain << " " << c.cookie.path << " " << c.url;
  }
}

TEST(CookieMatch, ExpiredCookieMatchesNothing) {
  auto c = cookie("h.test");
  // The same cookie is used on both sides of the present moment, so the expiry alone decides the
  // result.
  c.expires = std::chrono::system_clock::now() - std::chrono::seconds(1);
  EXPECT_FALSE(matches(c, "https://h.test/"));
  c.expires = std::chrono::system_clock::now() + std::chrono::hours(1);
  EXPECT_TRUE(matches(c, "https://h.test/"));
}

}  // namespace
}  // namespace pelu::fw
