/*
 * Tests who may call which command. A Permissions object knows a list of commands and combines
 * fixed grants for local pages with capabilities added at run time for remote ones. allowed()
 * weighs the command, the window label, the origin and the URL together, and a denial beats a
 * grant. URL patterns and permission names, the parts these rules are built from, are tested by
 * themselves.
 */
#include "pelu/framework/permissions.h"

#include <gtest/gtest.h>

namespace pelu::fw {
namespace {

TEST(UrlPattern, MatchesLikeAGlobWithStars) {
  // A pattern has to cover the whole URL. In "a*b*c" the stars take "XX" and "YY", and the final
  // "c" must still be there. The slash before the star ends the host name, so
  // "praxis.example.evil" cannot match, and neither can a URL without that slash. A star may also
  // stand for nothing.
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://praxis.example/*", "https://praxis.example/", true},
      {"https://praxis.example/*", "https://praxis.example/a/b?c#d", true},
      {"https://praxis.example/*", "https://praxis.example.evil/", false},
      {"https://praxis.example/*", "http://praxis.example/", false},
      {"https://praxis.example:8443/*", "https://praxis.example/", false},
      {"https://praxis.example/*", "https://praxis.example", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " / " << c.url;
  }
}

TEST(Permissions, StaticGrantsHoldForLocalContentOfTheExactLabelOnly) {
  // Both commands are known but only desktop_connect is granted, so the checks can tell "known"
  // from "allowed".
  Permissions p({"desktop_connect", "desktop_probe"},
                {{"connect", "connect", {allow_permission("desktop_connect")}}});
  EXPECT_TRUE(
      p.allowed("desktop_connect", "connect", ContentOrigin::Local, "pelu://localhost/index.html"));
  // The grant is for local content; the same window showing a remote page gets nothing from it.
  EXPECT_FALSE(
      p.allowed("desktop_connect", "connect", ContentOrigin::Remote, "https://x.example/"));
  // The label is compared as a whole, so "connect2" does not profit from the grant for "connect".
  EXPECT_FALSE(p.allowed("desktop_connect", "connect2", ContentOrigin::Local, "pelu://localhost/"));
  EXPECT_FALSE(p.allowed("desktop_probe", "connect", ContentOrigin::Local, "pelu://localhost/"));
  EXPECT_FALSE(p.allowed("desktop_unknown", "connect", ContentOrigin::Local, "pelu://localhost/"));
}

TEST(Permissions, CapabilitiesMatchWindowAndUrlAndRejectUnknownPermissions) {
  Permissions p({"desktop_probe", "desktop_connect"}, {});
  std::string error;
  // No known command yields "allow-nothing", so the capability is refused and the error names the
  // permission.
  EXPECT_FALSE(
      p.add_capability({"bad", {"main"}, {"https://a.example/*"}, {"allow-nothing"}}, &error));
  EXPECT_EQ(error, "unknown permission allow-nothing");
  ASSERT_TRUE(p.add_capability(
      {"remote-server", {"main"}, {"https://a.example/*"}, {allow_permission("desktop_probe")}},
      &error));
  // The name "remote-server" is taken, so a second capability under it is refused, even one that
  // would grant nothing.
  EXPECT_FALSE(p.add_capability({"remote-server", {"main"}, {"https://a.example/*"}, {}}, &error));
  // This call fits the capability in every respect. The four after it change one thing each: the
  // window, the host, the origin and the command.
  EXPECT_TRUE(p.allowed("desktop_probe", "main", ContentOrigin::Remote, "https://a.example/x"));
  EXPECT_FALSE(
      p.allowed("desktop_probe", "dictation", ContentOrigin::Remote, "https://a.example/x"));
  EXPECT_FALSE(p.allowed("desktop_probe", "main", ContentOrigin::Remote, "https://b.example/x"));
  // A capability with URL patterns is for remote pages and does not reach local content.
  EXPECT_FALSE(p.allowed("desktop_probe", "main", ContentOrigin::Local, "pelu://localhost/"));
  EXPECT_FALSE(p.allowed("desktop_connect", "main", ContentOrigin::Remote, "https://a.example/x"));
}

TEST(Permissions, DenyWinsOverAllow) {
  Permissions p({"desktop_probe"}, {});
  std::string error;
  ASSERT_TRUE(
      p.add_capability({"a", {"main"}, {"*"}, {allow_permission("desktop_probe")}}, &error));
  // Window and pattern are the same as for the allowing capability, so both apply to the call
  // below.
  ASSERT_TRUE(p.add_capability({"b", {"main"}, {"*"}, {deny_permission("desktop_probe")}}, &error));
  EXPECT_FALSE(p.allowed("desktop_probe", "main", ContentOrigin::Remote, "https://a.example/"));
}

TEST(Permissions, NamesReplaceUnderscoresWithHyphens) {
  EXPECT_EQ(allow_permission("desktop_open_external"), "allow-desktop-open-external");
  EXPECT_EQ(deny_permission("desktop_probe"), "deny-desktop-probe");
}

}  // namespace
}  // namespace pelu::fw
