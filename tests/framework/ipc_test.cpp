/*
 * Tests what lies between a page's call and a command handler: typed reading of JSON arguments,
 * channels built from arguments, the single reply to a call, and the nesting limit on argument
 * text. Invocation readers return a result whose error text names the command and the key. The
 * nesting check works on raw text, before parsing.
 */
#include "pelu/framework/ipc.h"

#include <gtest/gtest.h>

namespace pelu::fw {
namespace {

// The command name is fixed because the error tests look for it in the messages.
Invocation with_args(Json args) {
  Invocation inv;
  inv.command = "desktop_audio_start";
  inv.args = std::move(args);
  return inv;
}

TEST(InvocationArgs, ReadTypedValuesAndNameCommandAndKeyInErrors) {
  auto inv = with_args({{"sourceId", "system"},
                        {"sampleRate", 16000},
                        {"frameLen", nullptr},
                        {"active", true},
                        {"neg", -1},
                        {"big", 5000000000ull},
                        {"float", 1.5}});
  EXPECT_EQ(inv.string_arg("sourceId"), "system");
  EXPECT_EQ(inv.u32_arg("sampleRate"), 16000u);
  // The outer result is a success and the optional inside it is empty: null and an absent key mean
  // the same.
  EXPECT_EQ(*inv.optional_u32_arg("frameLen"), std::nullopt);
  EXPECT_EQ(*inv.optional_u32_arg("absent"), std::nullopt);
  EXPECT_EQ(inv.bool_arg("active"), true);
  // Each value fails for its own reason: -1 is below zero, 5000000000 is above the 32-bit maximum
  // of 4294967295, 1.5 is no integer and "system" is no number.
  for (const char* bad : {"neg", "big", "float", "sourceId"}) {
    auto r = inv.u32_arg(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("desktop_audio_start"), std::string::npos);
    EXPECT_NE(r.error().find(bad), std::string::npos);
  }
  EXPECT_FALSE(inv.string_arg("missing"));
  EXPECT_FALSE(inv.bool_arg("sourceId"));
  // Optional forgives a missing value, not a wrong one.
  EXPECT_FALSE(inv.optional_u32_arg("neg"));
  // Arguments that are an array have no keys, so even the optional reader reports an error instead
  // of "absent".
  EXPECT_FALSE(with_args(Json::array({1})).string_arg("url"));
  EXPECT_FALSE(with_args(Json::array({1})).optional_u32_arg("url"));
}

TEST(InvocationArgs, ChannelsNeedTheChannelShape) {
  auto inv = with_args(
      {{"onEvent", {{kChannelKey, 7}}}, {"bad", {{"id", 7}}}, {"neg", {{kChannelKey, -7}}}});
  // channel_arg() gets its Channel from this factory, which receives the id found under
  // kChannelKey.
  inv.make_channel = [](std::uint64_t id) { return Channel(id, nullptr); };
  auto c = inv.channel_arg("onEvent");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id(), 7u);
  EXPECT_FALSE(c->send(Json(1)));  // no sink: the page is gone
  EXPECT_FALSE(inv.channel_arg("bad"));
  EXPECT_FALSE(inv.channel_arg("neg"));
  EXPECT_FALSE(inv.channel_arg("missing"));
}

TEST(Responder, AnswersOnceAndADroppedInvocationIsRejected) {
  std::vector<std::pair<bool, Json>> replies;
  {
    Responder r([&](bool ok, const Json& v) { replies.emplace_back(ok, v); });
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): copies share one answer
    Responder copy = r;
    copy.resolve(1);
    // The copy has already answered, so this later answer is dropped without an error.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  // Still one reply after both objects are gone: destroying an answered Responder adds no
  // rejection.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].first);
  {
    Responder dropped([&](bool ok, const Json& v) { replies.emplace_back(ok, v); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[1].first);
}

}  // namespace
}  // namespace pelu::fw

namespace pelu::fw {
namespace {

// Depth 3 gives "[[[]]]". With an object opener the innermost key has no value, so the text is not
// valid JSON, which does not matter to a check that never parses.
std::string nested(std::size_t depth, const std::string& open = "[",
                   const std::string& close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The limit itself is allowed: {"a":[1,{"b":2}]} is three levels deep, so 3 passes and 2 does not.
// Siblings do not add up. An escaped quote stays inside its string, while an escaped backslash
// lets the next quote end it, so the brackets after it count. Surplus closing brackets earn no
// credit: "]]]]][[" still reaches depth 2.
TEST(ArgsNesting, CountsArraysAndObjectsButNotBracketsInStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool exceeds;
  } cases[] = {
      {"{}", 1, false},
      {"{\"a\":[1,{\"b\":2}]}", 3, false},
      {"{\"a\":[1,{\"b\":2}]}", 2, true},
      {"[[],[],[]]", 2, false},
      {"{\"t\":\"[[[[{{{{\"}", 1, false},
      {"{\"t\":\"\\\"[[[[\"}", 1, false},
      {"{\"t\":\"\\\\\",\"u\":[[]]}", 2, true},
      {"\"unterminated [[[[", 0, false},
      {"]]]]][[", 1, true},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_nesting_exceeds(c.text, c.limit), c.exceeds) << c.text << " limit " << c.limit;
  }
}

TEST(ArgsNesting, ThreeHundredThousandLevelsAreRefusedWithoutParsing) {
  // The last text never closes its arrays, so the answer cannot depend on balanced brackets.
  for (const auto& text :
       {nested(300'000), nested(300'000, "{\"a\":", "}"), std::string(300'000, '[')}) {
    EXPECT_TRUE(json_nesting_exceeds(text, kMaxArgsDepth));
  }
  // The bound itself is still accepted, and such a value parses and copies.
  std::string deepest = nested(kMaxArgsDepth);
  EXPECT_FALSE(json_nesting_exceeds(deepest, kMaxArgsDepth));
  EXPECT_TRUE(json_nesting_exceeds(nested(kMaxArgsDepth + 1), kMaxArgsDepth));
  Json parsed = Json::parse(deepest);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
  Json copy = parsed;
  EXPECT_EQ(copy, parsed);
}

}  // namespace
}  // namespace pelu::fw
