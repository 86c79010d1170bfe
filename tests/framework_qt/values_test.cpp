// Answers and rejections reach the page as JSON values.

#include <gtest/gtest.h>

#include "engine.h"

namespace pelu::fw::test {
namespace {

TEST(InvokeValues, AnswersArriveAsJsonInTheirKeyOrder) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  auto r = invoke_from_page("local-a", "test_value");
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["ok"], true);
  // The page's own JSON.stringify of what it received keeps the handler's order.
  Json expected = Json::object();
  expected["zeta"] = 1;
  expected["alpha"] =
      Json::array({1.5, "zwei", nullptr, true, Json{{"k", "\u00fc\u2028</script>"}}});
  EXPECT_EQ((*r)["value"].dump(), expected.dump());
  close_window("local-a");
}

TEST(InvokeValues, ARejectedCommandErrorArrivesAsThatObject) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  auto start = js(
      "local-a",
      "(function () { __PELU_IPC__.invoke('test_fail', {}).catch(function (e) {"
      " window.__err = { type: typeof e, keys: Object.keys(e), code: e.code, message: e.message };"
      " }); return true; })()");
  ASSERT_EQ(start, Json(true));
  auto err = wait_js("local-a", "window.__err");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, (Json{{"type", "object"},
                        {"keys", {"code", "message"}},
                        {"code", "scheme_not_allowed"},
                        {"message", "scheme file is not allowed"}}));
  close_window("local-a");
}

TEST(InvokeValues, ArgumentsReachTheHandlerAsSent) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  auto r = invoke_from_page("local-a", "test_echo",
                            "{ url: 'file:///etc/passwd', n: 4294967295, nested: { z: [] } }");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["value"], (Json{{"url", "file:///etc/passwd"},
                                 {"n", 4294967295u},
                                 {"nested", {{"z", Json::array()}}}}));
  // Non-object arguments arrive as they are; the command decides.
  auto s = invoke_from_page("local-a", "test_echo", "'text'");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["value"], "text");
  close_window("local-a");
}

TEST(InvokeValues, DeeplyNestedArgumentsGetTheArgumentErrorAndNeverReachTheHandler) {
  ASSERT_TRUE(open_local("local-a", "ipc.html"));
  const auto before = recorder().calls_of("test_echo").size();
  // The page hands over its own text as the arguments of a marked call: 300,000
  // levels of arrays, or as many of objects.
  auto armed =
      js("local-a",
         "(function () { var real = JSON.stringify; JSON.stringify = function (v) {"
         " if (v && v.deep === 'arrays') return '['.repeat(300000) + ']'.repeat(300000);"
         " if (v && v.deep === 'objects') return '{\"a\":'.repeat(300000) + '}'.repeat(300000);"
         " return real.apply(this, arguments); }; return true; })()");
  ASSERT_EQ(armed, Json(true));
  for (const char* marked : {"{ deep: 'arrays' }", "{ deep: 'objects' }"}) {
    auto r = invoke_from_page("local-a", "test_echo", marked);
    ASSERT_TRUE(r) << "no answer: the program did not survive the call";
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_EQ((*r)["error"], "invalid args for command test_echo: nested deeper than 128 levels");
  }
  EXPECT_EQ(recorder().calls_of("test_echo").size(), before);
  // The page's next ordinary call is answered as before.
  auto ok = invoke_from_page("local-a", "test_echo", "{ a: [[[1]]] }");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["value"], (Json{{"a", {{{1}}}}}));
  close_window("local-a");
}

}  // namespace
}  // namespace pelu::fw::test
