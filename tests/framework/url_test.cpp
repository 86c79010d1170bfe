#include "pelu/common/url.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

TEST(Url, ParsesLikeABrowserWhereItMatters) {
  auto u = Url::parse("HTTPS://Praxis.Example:443");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "praxis.example");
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
  EXPECT_FALSE(same_origin(a, *Url::parse("http://a.example")));
  EXPECT_FALSE(same_origin(a, *Url::parse("https://a.example:8443")));
  EXPECT_FALSE(same_origin_as_text(a, "not a url"));
  EXPECT_TRUE(same_origin_as_text(a, "https://a.example/y"));
}

TEST(Url, JoinsRelativeReferences) {
  auto base = *Url::parse("https://auth.praxis.example/");
  EXPECT_EQ(base.join("realms/pelu/")->str(), "https://auth.praxis.example/realms/pelu/");
  EXPECT_EQ(Url::parse("https://a.example/x/y")->join("../z")->str(), "https://a.example/z");
}

}  // namespace
}  // namespace pelu
