/*
 * Exercises the op table that turns a request into a reply. A handler first checks the request and
 * returns an effect, and running that effect yields either JSON members or an error text, which
 * the table wraps with an "ok" member. A small set of echo ops covers success, failure, an
 * exception and a handler that reads its own fields, while a counter owned by the test shows
 * whether an effect has run. The death tests cover registration, which aborts on a bad name.
 */
#include "pelu/platform/sim/control_ops.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace pelu::platform::sim {
namespace {

// The echo effect keeps the raw pointer, so the counter has to outlive ops; the tests declare it
// first.
void add_echo_ops(ControlOps& ops, int* applied) {
  ops.add_service("echo",
                  {
                      {"echo", without_fields([applied]() -> ControlReply {
                         ++*applied;
                         return ControlJson{{"said", "nothing"}};
                       })},
                      {"echo.fail", without_fields([]() -> ControlReply {
                         return std::unexpected(std::string("it failed"));
                       })},
                      {"echo.throw",
                       without_fields([]() -> ControlReply { throw std::runtime_error("boom"); })},
                      {"echo.text",
                       [](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
                         ControlFields f(r);
                         std::string text = f.string("text");
                         // Asked only after the fields are read, because error() also reports
                         // fields that were not read.
                         if (auto e = f.error()) return std::unexpected(*e);
                         // The text is captured by value since the effect can run after this
                         // handler, with its local fields object, has returned.
                         return [text]() -> ControlReply {
                           return ControlJson{{"text", text}, {"ok", false}};
                         };
                       }},
                  });
}

using test::handle;

TEST(ControlOps, RepliesOkWithTheEffectsMembersOrTheError) {
  int applied = 0;
  ControlOps ops;
  add_echo_ops(ops, &applied);
  EXPECT_EQ(handle(ops, R"({"op":"echo"})").dump(), R"({"ok":true,"said":"nothing"})");
  EXPECT_EQ(applied, 1);
  // The extra field is refused before the effect runs, so the counter stays at 1.
  EXPECT_EQ(handle(ops, R"({"op":"echo","x":1})").dump(),
            R"({"ok":false,"error":"unknown field `x`"})");
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(handle(ops, R"({"op":"echo.fail"})").dump(), R"({"ok":false,"error":"it failed"})");
  EXPECT_EQ(handle(ops, R"({"op":"echo.throw"})").dump(),
            R"({"ok":false,"error":"internal error: boom"})");
  EXPECT_EQ(handle(ops, R"({"op":"echo.nothing"})").dump(),
            R"({"ok":false,"error":"unknown op `echo.nothing`"})");
  // A handler cannot turn "ok" around.
  EXPECT_EQ(handle(ops, R"({"op":"echo.text","text":"hi"})").dump(), R"({"ok":true,"text":"hi"})");
  // Names come back sorted, not in order of registration: echo.throw was registered before
  // echo.text.
  EXPECT_EQ(ops.names(),
            (std::vector<std::string>{"echo", "echo.fail", "echo.text", "echo.throw"}));
}

TEST(ControlOps, CheckChangesNothingUntilTheEffectRuns) {
  int applied = 0;
  ControlOps ops;
  add_echo_ops(ops, &applied);
  auto r = ControlRequest::parse(R"({"op":"echo"})");
  // check() runs the handler alone; the effect it returns is a callable that the caller invokes,
  // which moves the counter from 0 to 1.
  auto effect = ops.check(*r);
  ASSERT_TRUE(effect);
  EXPECT_EQ(applied, 0);
  (void)(*effect)();
  EXPECT_EQ(applied, 1);
}

TEST(ControlOps, ReplyLinesReplaceTextThatIsNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8. The reply line carries U+FFFD in its place, encoded as EF
  // BF BD.
  auto line = ControlOps::reply_line(ControlOps::error_reply("unknown op `\xff`"));
  EXPECT_EQ(line, "{\"ok\":false,\"error\":\"unknown op `\xEF\xBF\xBD`\"}");
}

TEST(ControlOpsDeathTest, NamesOutsideTheServicesPrefixOrTwiceAbort) {
  auto noop = without_fields([]() -> ControlReply { return ControlJson::object(); });
  // "audiox.live" starts with the letters of "audio" but not with "audio.", so comparing the bare
  // service name as a prefix would wrongly accept it.
  EXPECT_DEATH(
      {
        ControlOps ops;
        ops.add_service("audio", {{"audiox.live", noop}});
      },
      "misnamed");
  EXPECT_DEATH(
      {
        ControlOps ops;
        ops.add_service("audio", {{"audio.live", noop}});
        ops.add_service("audio", {{"audio.live", noop}});
      },
      "registered twice");
}

}  // namespace
}  // namespace pelu::platform::sim
