/*
 * Tests the asset store end to end: pages go in brotli-compressed, and serve() hands back the
 * unpacked bytes with a MIME type and a content security policy. For HTML the policy appears
 * twice, in the returned csp field and as a meta element inside the page, and the caller's nonce
 * replaces the placeholder in the style tags. The compress() helper prepares the input, so each
 * test compares served text with the plain text it started from.
 */
#include "pelu/framework/assets.h"

#include <gtest/gtest.h>

#include "pelu/brotli/brotli_compress.h"

namespace pelu::fw {
namespace {

std::vector<std::uint8_t> compress(const std::string& s) {
  auto packed = brotli_compress(s, 5);
  EXPECT_TRUE(packed);
  return std::vector<std::uint8_t>(packed->begin(), packed->end());
}

TEST(AssetStore, ServesPagesWithTheirPolicyAndAFreshNonce) {
  // The upper-case HEAD tag checks that the head is found regardless of letter case.
  auto page = compress(
      "<!doctype html><html><HEAD><title>t</title><style nonce=\"__PELU_STYLE_NONCE__\">p{}</style>"
      "<script>go()</script></head></html>");
  auto logo = compress(std::string("\x89PNG\r\n", 6));
  AssetStore store({{"/index.html", page, {"'sha256-abc='"}}, {"/logo.png", logo, {}}},
                   "default-src 'self'; connect-src 'none'");
  auto served = store.serve("/index.html", "N0NCE");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->mime_type, "text/html");
  // The page's policy is the store's base policy, then script-src with the hashes given for this
  // page, then style-src with the nonce of this call.
  EXPECT_EQ(
      served->csp,
      "default-src 'self'; connect-src 'none'; script-src 'self' 'sha256-abc='; style-src 'self' "
      "'nonce-N0NCE'");
  // The policy comes right after the head's start tag, before any script.
  auto meta = served->bytes.find("<meta http-equiv=\"Content-Security-Policy\"");
  // "<HEAD>" is six characters long. It starts at offset 21 in this page, so the meta element has
  // to start at 27.
  EXPECT_EQ(meta, served->bytes.find("<HEAD>") + 6);
  EXPECT_LT(meta, served->bytes.find("<script>"));
  EXPECT_NE(served->bytes.find("<style nonce=\"N0NCE\">"), std::string::npos);
  EXPECT_EQ(served->bytes.find("__PELU_STYLE_NONCE__"), std::string::npos);

  auto png = store.serve("/logo.png", "x");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime_type, "image/png");
  // An image gets no policy, although the store was built with a base one.
  EXPECT_TRUE(png->csp.empty());
  EXPECT_EQ(png->bytes, std::string("\x89PNG\r\n", 6));

  EXPECT_FALSE(store.serve("/missing.html", "x"));
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"/index.html", "/logo.png"}));
}

TEST(AssetStore, CorruptDataIsNotServed) {
  // The bytes are stored without being unpacked by compress() first, and building the store
  // succeeds; the failure shows when the asset is asked for.
  std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  AssetStore store({{"/a.html", junk, {}}}, "default-src 'self'");
  EXPECT_FALSE(store.bytes("/a.html"));
  EXPECT_FALSE(store.serve("/a.html", "n"));
}

TEST(AssetStore, EveryStyleElementGetsTheNonce) {
  auto page = compress(
      "<html><head><style nonce=\"__PELU_STYLE_NONCE__\">p{}</style>"
      "<style nonce=\"__PELU_STYLE_NONCE__\">b{}</style></head></html>");
  AssetStore store({{"/two.html", page, {}}}, "default-src 'self'");
  auto served = store.serve("/two.html", "N0NCE");
  ASSERT_TRUE(served);
  const std::string& html = served->bytes;
  // The differing bodies, p{} and b{}, tell the two elements apart, so replacing just the first
  // placeholder would fail here.
  const auto first = html.find("<style nonce=\"N0NCE\">p{}</style>");
  const auto second = html.find("<style nonce=\"N0NCE\">b{}</style>");
  EXPECT_NE(first, std::string::npos) << html;
  EXPECT_NE(second, std::string::npos) << html;
  EXPECT_EQ(html.find("__PELU_STYLE_NONCE__"), std::string::npos) << html;
}

TEST(AssetStore, NoncesDiffer) { EXPECT_NE(make_nonce(), make_nonce()); }

}  // namespace
}  // namespace pelu::fw

namespace pelu::fw {
namespace {

TEST(AssetStore, PolicyGoesIntoTheHeadNotIntoAHeader) {
  auto page =
      compress("<html><body><header>x</header></body><head><script>1</script></head></html>");
  AssetStore store({{"/p.html", page, {}}}, "default-src 'self'");
  auto served = store.serve("/p.html", "n");
  ASSERT_TRUE(served);
  // "<header>" starts with the same letters as "<head>" and comes first, at offset 12. The real
  // head tag is at 37, so the meta element belongs at 43; a plain search for "<head" would put it
  // in the body.
  EXPECT_EQ(served->bytes.find("<meta"), served->bytes.find("<head>") + 6);
}

}  // namespace
}  // namespace pelu::fw
