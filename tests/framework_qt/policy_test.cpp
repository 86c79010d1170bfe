// Local pages under their content security policy, in the real engine.

#include <gtest/gtest.h>

#include "engine.h"
#include "pages.h"

namespace pelu::fw::test {
namespace {

// The scripts that reported from the window, from the `skip`-th record of
// test_record on.
std::vector<std::string> recorded_scripts(const std::string& window, std::size_t skip) {
  std::vector<std::string> out;
  auto calls = recorder().calls_of("test_record");
  for (std::size_t i = skip; i < calls.size(); ++i) {
    if (calls[i].window == window && calls[i].args.contains("script"))
      out.push_back(calls[i].args["script"]);
  }
  return out;
}

TEST(LocalPagePolicy, RunsExactlyTheHashedScriptsAndNoncedStyles) {
  const std::size_t skip = recorder().calls_of("test_record").size();
  ASSERT_TRUE(open_local("policy", "policy.html"));
  auto report = wait_js("policy", "window.__report && __report.done ? __report : null");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["ran"], Json::array({"s1", "s2"}));
  EXPECT_EQ((*report)["withNonce"], "rgb(1, 2, 3)");
  EXPECT_NE((*report)["withoutNonce"], "rgb(4, 5, 6)");

  // The engine reports both refusals: the unhashed script and the style element
  // without the nonce.
  auto violations =
      wait_js("policy", "__report.violations.length >= 2 ? __report.violations : null");
  ASSERT_TRUE(violations);
  std::set<std::string> directives;
  for (const auto& v : *violations) directives.insert(v.get<std::string>().substr(0, 9));
  EXPECT_EQ(directives, (std::set<std::string>{"script-sr", "style-src"}));

  // The scripts' own calls arrived, in order; the refused script never called.
  ASSERT_TRUE(spin_until([skip] { return recorded_scripts("policy", skip).size() >= 3; }));
  EXPECT_EQ(recorded_scripts("policy", skip), (std::vector<std::string>{"s1", "s2", "s4"}));
  close_window("policy");
}

TEST(LocalPagePolicy, PolicyAndIpcArePresentBeforeTheFirstScript) {
  ASSERT_TRUE(open_local("policy", "policy.html"));
  auto first = wait_js("policy", "window.__report && __report.done ? __report.first : null");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["policyBefore"], true);
  EXPECT_EQ((*first)["policyFirstInHead"], true);
  const std::string policy = (*first)["policy"];
  EXPECT_TRUE(policy.starts_with(std::string(kBaseCsp) + "; script-src 'self' 'sha256-")) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'nonce-"), std::string::npos) << policy;

  EXPECT_EQ((*first)["ipc"], "object");
  EXPECT_EQ((*first)["invoke"], "function");
  EXPECT_EQ((*first)["channel"], "function");
  EXPECT_EQ((*first)["writable"], false);
  EXPECT_EQ((*first)["configurable"], false);
  EXPECT_EQ((*first)["frozen"], true);
  EXPECT_EQ((*first)["redefined"], false);
  EXPECT_EQ((*first)["same"], true);
  close_window("policy");
}

TEST(LocalPagePolicy, EveryServedPageGetsAFreshNonce) {
  ASSERT_TRUE(open_local("policy", "policy.html"));
  ASSERT_TRUE(open_local("policy-2", "policy.html"));
  auto a = wait_js("policy", "window.__report && __report.done ? __report.first.policy : null");
  auto b = wait_js("policy-2", "window.__report && __report.done ? __report.first.policy : null");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The nonce in the policy is the one written into the style element.
  auto nonce = js("policy", "document.querySelector('style').nonce");
  ASSERT_TRUE(nonce && nonce->is_string());
  EXPECT_NE(a->get<std::string>().find("'nonce-" + nonce->get<std::string>() + "'"),
            std::string::npos);
  close_window("policy");
  close_window("policy-2");
}

TEST(RemotePageIpc, PresentBeforeThePagesFirstScriptAndNotWritable) {
  ASSERT_TRUE(open_remote("remote", origin_a("/app.html")));
  auto early = wait_js("remote", "window.__early");
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, (Json{{"ipc", "object"}, {"writable", false}, {"configurable", false}}));
  // A page cannot replace it later either.
  auto after = js(
      "remote",
      "(function () { var o = __PELU_IPC__; window.__PELU_IPC__ = null; delete window.__PELU_IPC__;"
      " return window.__PELU_IPC__ === o; })()");
  EXPECT_EQ(after, Json(true));
  close_window("remote");
}

}  // namespace
}  // namespace pelu::fw::test
