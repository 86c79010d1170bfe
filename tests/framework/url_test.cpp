/*
 * Checks URL parsing, origin comparison and relative joining, then UTF-8 validation, replacement
 * and truncation. The URL tests look at one parsed value at a time. The UTF-8 tests run tables of
 * cases through a loop and print the input on failure, so that the failing row can be told apart.
 */
#include "pelu/common/url.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

TEST(Url, ParsesLikeABrowserWhereItMatters) {
  auto u = Url::parse("HTTPS://Praxis.Example:443");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "praxis.example");
  // 443 is the default port of https, so parsing drops it and str() shows none.
  EXPECT_FALSE(u->port());
  EXPECT_EQ(u->path(), "/");
  EXPECT_EQ(u->str(), "https://praxis.example/");
  EXPECT_EQ(origin_text(*Url::parse("https://praxis.example:8443/app?x=1")), "https://praxis.example:8443");
  EXPECT_FALSE(Url::parse("praxis.example/no-scheme"));
  EXPECT_FALSE(Url::parse("https://"));
  EXPECT_FALSE(Url::parse(""));
  auto mail = Url::parse("mailto:praxis@example.org");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme(), "mailto");
}

TEST(Url, SameOriginCountsAMissingPortAsTheDefault) {
  auto a = *Url::parse("https://a.example");
  EXPECT_TRUE(same_origin(a, *Url::parse("https://a.example:443/x")));
  // The scheme differs here, and with it the default port: 80 against 443.
  EXPECT_FALSE(same_origin(a, *Url::parse("http://a.example")));
  EXPECT_FALSE(same_origin(a, *Url::parse("https://a.example:8443")));
  EXPECT_FALSE(same_origin_as_text(a, "not a url"));
  EXPECT_TRUE(same_origin_as_text(a, "https://a.example/y"));
}

TEST(Url, JoinsRelativeReferences) {
  auto base = *Url::parse("https://auth.praxis.example/");
  EXPECT_EQ(base.join("realms/pelu/")->str(), "https://auth.praxis.example/realms/pelu/");
  // The last segment y is dropped first, which leaves /x/; then ".." goes up to / and z is
  // appended.
  EXPECT_EQ(Url::parse("https://a.example/x/y")->join("../z")->str(), "https://a.example/z");
}

}  // namespace
}  // namespace pelu

#include "pelu/util/utf8.h"

namespace pelu {
namespace {

TEST(Utf8, ChecksAndReplacesInvalidSequences) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"Praxis", true, "Praxis"},
      {"M\xC3\xBCller", true, "M\xC3\xBCller"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC3", false, "\xEF\xBF\xBD"},                          // cut short
  };
  for (const auto& c : cases) {
    // Replacement goes by rejected byte, not by run: C0 AF gives two U+FFFD and ED A0 80 gives
    // three.
    EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
  }
}

TEST(Utf8, PrefixNeverSplitsASequence) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  } cases[] = {
      {"Praxis", 3, "Pra"},
      {"Praxis", 10, "Praxis"},
      {"M\xC3\xBCller", 2, "M"},              // the cut would fall inside the two-byte u-umlaut
      {"M\xC3\xBCller", 3, "M\xC3\xBC"},
      {"\xF0\x9F\x98\x80x", 3, ""},         // inside a four-byte sequence
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", 2, "a\xFF"},              // an invalid byte stands for itself
      {"", 5, ""},
  };
  for (const auto& c : cases) {
    // A cut inside a sequence moves back to its start, so the prefix may be shorter than
    // max_bytes, even empty.
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " " << c.max_bytes;
  }
}

}  // namespace
}  // namespace pelu
