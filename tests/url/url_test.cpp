/*
 * Checks URL parsing, origin comparison and reference joining, then UTF-8 validation, repair and
 * truncation, against fixed inputs with known answers. The URL tests compare the normalised text
 * and parts of a parsed value, and run the lenient and the strict reading side by side where the
 * two must differ or agree. Larger sets of inputs sit in local case tables, and each check prints
 * its input on failure so the row can be found. The tests share no state and can run in any order.
 */
#include "pelu/url/url.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

TEST(Url, ParsesLikeABrowserWhereItMatters) {
  auto u = Url::parse("HTTPS://Praxis.Example:443");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "praxis.example");
  // 443 is the default of https, so it is dropped here and from str(); the 8443 below is not and
  // stays in the origin.
  EXPECT_FALSE(u->port());
  EXPECT_EQ(u->path(), "/");
  EXPECT_EQ(u->str(), "https://praxis.example/");
  EXPECT_EQ(origin_text(*Url::parse("https://praxis.example:8443/app?x=1")),
            "https://praxis.example:8443");
  // Without a scheme there is no absolute URL, and parse has no base to resolve the text against.
  EXPECT_FALSE(Url::parse("praxis.example/no-scheme"));
  EXPECT_FALSE(Url::parse("https://"));
  EXPECT_FALSE(Url::parse(""));
  auto mail = Url::parse("mailto:praxis@example.org");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme(), "mailto");
}

TEST(Url, Ipv6OriginsParseBackToTheSameOrigin) {
  auto u = Url::parse("https://[0:0:0:0:0:0:0:1]:8443/app");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host(), "[::1]");
  EXPECT_EQ(origin_text(*u), "https://[::1]:8443");
  // The origin text must itself parse, which needs the brackets: without them the colons of the
  // address would run into the port separator.
  auto back = Url::parse(origin_text(*u));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_origin(*u, *back));
  EXPECT_TRUE(u->host_is_ip_address());
  EXPECT_TRUE(Url::parse("https://10.0.0.5/")->host_is_ip_address());
  // The hexadecimal 0x7f is the first byte, 127, and the last part fills the remaining three
  // bytes, giving 0.0.1.
  EXPECT_TRUE(Url::parse("https://0x7f.1/")->host_is_ip_address());  // 127.0.0.1
  EXPECT_FALSE(Url::parse("https://praxis.example/")->host_is_ip_address());
  // Only a last label that reads as a number makes a host an IPv4 address; "b1" does not.
  EXPECT_FALSE(Url::parse("https://a.b1/")->host_is_ip_address());
  EXPECT_FALSE(Url::parse("pelu://1.2.3.4/")->host_is_ip_address());  // no host syntax of its own
}

TEST(Url, APortPastTheRangeIsRefusedNeverWrapped) {
  // Each number would pass if it wrapped: 65536 is 0 in 16 bits, 4294967377 is 2^32 + 81, and the
  // two longest are 2^64 + 81 and 2^64 + 443.
  for (const char* text : {"https://praxis.example:65536/", "http://f:18446744073709551697/c",
                           "https://praxis.example:18446744073709552059/", "http://f:4294967377/c",
                           "foo://f:65536/"}) {
    EXPECT_FALSE(Url::parse(text)) << text;
    EXPECT_FALSE(Url::parse_strict(text)) << text;
  }
  // The limit is on the value, not on the number of digits, so leading zeros do no harm.
  EXPECT_EQ(Url::parse("http://f:00000000000000000000081/c")->port(), 81);
  EXPECT_EQ(Url::parse("https://f:65535/")->port(), 65535);
  // 0443 is read as 443 before the comparison with the default, so no port remains.
  EXPECT_FALSE(Url::parse("https://f:0443/")->port());
}

TEST(Url, TheStrictReadingTakesTheTextAsWritten) {
  // The strict reading refuses the first five rows, which the browser reading repairs or
  // tolerates. In the last row "08" is octal because of its leading zero, and 8 is no octal digit,
  // so both refuse it.
  struct Case {
    const char* text;
    const char* browser;  // nullptr: refused
    const char* strict;
  } cases[] = {
      {"https://example.com/?q=a|b", "https://example.com/?q=a|b", nullptr},
      {"https://example.com/a b", "https://example.com/a%20b", nullptr},
      {"https:\\\\example.com\\a", "https://example.com/a", nullptr},
      {"https:example.com", "https://example.com/", nullptr},
      {"https://ex\tample.com/", "https://example.com/", nullptr},
      {"https://example.com/./a/../b", "https://example.com/b", "https://example.com/./a/../b"},
      {"HTTPS://Example.COM:443", "https://example.com/", "https://example.com/"},
      {"https://[::1]:8443", "https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://B\u00fccher.example/", "https://xn--bcher-kva.example/",
       "https://xn--bcher-kva.example/"},
      {"https://1.2.3.08/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto browser = Url::parse(c.text);
    auto strict = Url::parse_strict(c.text);
    // Both verdicts are asserted first, since the results below are dereferenced wherever a text
    // is expected.
    ASSERT_EQ(browser.has_value(), c.browser != nullptr) << c.text;
    ASSERT_EQ(strict.has_value(), c.strict != nullptr) << c.text;
    if (c.browser) {
      EXPECT_EQ(browser->str(), c.browser) << c.text;
    }
    if (c.strict) {
      EXPECT_EQ(strict->str(), c.strict) << c.text;
    }
  }
}

TEST(Url, SameOriginCountsAMissingPortAsTheDefault) {
  auto a = *Url::parse("https://a.example");
  EXPECT_TRUE(same_origin(a, *Url::parse("https://a.example:443/x")));
  EXPECT_FALSE(same_origin(a, *Url::parse("http://a.example")));
  EXPECT_FALSE(same_origin(a, *Url::parse("https://a.example:8443")));
  EXPECT_FALSE(same_origin_as_text(a, "not a url"));
  EXPECT_TRUE(same_origin_as_text(a, "https://a.example/y"));
}

TEST(Url, JoinsRelativeReferences) {
  auto base = *Url::parse("https://auth.praxis.example/");
  EXPECT_EQ(base.join("realms/pelu/")->str(), "https://auth.praxis.example/realms/pelu/");
  // The last segment "y" is dropped, then ".." removes "x", which leaves "/z".
  EXPECT_EQ(Url::parse("https://a.example/x/y")->join("../z")->str(), "https://a.example/z");
  // Relative forms with the base's scheme, as browsers resolve them.
  auto page = *Url::parse("http://example.org/foo/bar");
  // With the base's own scheme and no slashes, the rest is a relative path, so "foo.com" replaces
  // "bar"; with another scheme, as in the https case below, it is a host.
  EXPECT_EQ(page.join("http:foo.com")->str(), "http://example.org/foo/foo.com");
  EXPECT_EQ(page.join("http:/x")->str(), "http://example.org/x");
  EXPECT_EQ(page.join("https:foo.com")->str(), "https://foo.com/");
  EXPECT_EQ(page.join("//[::1]:81/")->str(), "http://[::1]:81/");
  EXPECT_FALSE(page.join("//f:65536/"));
}

}  // namespace
}  // namespace pelu

#include "pelu/base/utf8.h"

namespace pelu {
namespace {

TEST(Utf8, ChecksAndReplacesInvalidSequences) {
  // Every byte that belongs to no valid sequence becomes its own U+FFFD (EF BF BD), so the three
  // surrogate bytes give three. The literals are split after \xFF because a following "b" would be
  // read as another hex digit.
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"Praxis", true, "Praxis"},
      {"M\xC3\xBCller", true, "M\xC3\xBCller"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC3", false, "\xEF\xBF\xBD"},                                  // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
  }
}

// A cut inside a sequence moves back to its start: two bytes of "M\xC3\xBC" would end after C3, so
// only "M" remains. The result may therefore be shorter than max_bytes, even empty.
TEST(Utf8, PrefixNeverSplitsASequence) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  } cases[] = {
      {"Praxis", 3, "Pra"},
      {"Praxis", 10, "Praxis"},
      {"M\xC3\xBCller", 2, "M"},  // the cut would fall inside the two-byte u-umlaut
      {"M\xC3\xBCller", 3, "M\xC3\xBC"},
      {"\xF0\x9F\x98\x80x", 3, ""},  // inside a four-byte sequence
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       2, "a\xFF"},  // an invalid byte stands for itself
      {"", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " " << c.max_bytes;
  }
}

}  // namespace
}  // namespace pelu
