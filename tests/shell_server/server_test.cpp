/*
 * Checks how a server address is validated, normalized from typed text, chosen at start-up and
 * stored. The strict check accepts an origin and derives the identity server from it, while the
 * lenient one first turns typed text into an origin. choose_server tries managed preferences, then
 * the command line, then the settings file, and either sets the active server or opens the connect
 * window. An unusable managed or stored address is passed over, but a bad command line address
 * stops the start-up. Addresses are stored as origin text, which the strict check can read back.
 */
#include "pelu/shell/server/server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_managed_preferences.h"

namespace pelu::shell {
namespace {

using fw::mock::MockApp;

TEST(ValidateServerUrl, AcceptsOriginsAndRejectsWithTheFixedTexts) {
  struct Case {
    const char* text;
    const char* server;  // nullptr: rejected
    // Holds the expected identity server when server is set, and the exact error text when server
    // is null.
    const char* auth_or_error;
  } cases[] = {
      {"https://praxis.example", "https://praxis.example/", "https://auth.praxis.example/"},
      {"  https://praxis.example:8443/ ", "https://praxis.example:8443/",
       "https://auth.praxis.example/"},
      {"http://localhost:3000", "http://localhost:3000/", "http://localhost:8081/"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/", "http://localhost:8081/"},
      {"http://praxis.example", nullptr, "server URL must be https (got http)"},
      {"ftp://praxis.example", nullptr, "server URL must be https (got ftp)"},
      {"https://praxis.example:8443/app?x=1", nullptr,
       "server URL must be an origin without path, query or fragment"},
      {"https://praxis.example/#top", nullptr,
       "server URL must be an origin without path, query or fragment"},
      {"mailto:praxis@example.org", nullptr, "server URL has no host"},
      // A query alone, with the path "/", is no origin either.
      {"https://praxis.example/?x=1", nullptr,
       "server URL must be an origin without path, query or fragment"},
      // The path stays as written: dot segments are a path.
      {"https://praxis.example/./", nullptr,
       "server URL must be an origin without path, query or fragment"},
      // White space of any kind around the address: no-break, ideographic, em space.
      {"\u00a0https://praxis.example\u00a0", "https://praxis.example/",
       "https://auth.praxis.example/"},
      {"\u3000https://praxis.example:8443\u2003\n", "https://praxis.example:8443/",
       "https://auth.praxis.example/"},
      // An address has no names beneath it: the identity server is on the same
      // address, over https on its default port.
      {"https://[::1]:8443", "https://[::1]:8443/", "https://[::1]/"},
      {"https://[2001:DB8:0:0::1]", "https://[2001:db8::1]/", "https://[2001:db8::1]/"},
      {"https://10.0.0.5:8443/", "https://10.0.0.5:8443/", "https://10.0.0.5/"},
      {"http://[::1]:3000", nullptr, "server URL must be https (got http)"},
  };
  for (const auto& c : cases) {
    auto r = validate_server_url(c.text);
    if (c.server) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->server_url.str(), c.server);
      EXPECT_EQ(r->auth_url.str(), c.auth_or_error);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.auth_or_error) << c.text;
    }
  }
  // Not well-formed as written, a port past 65535 (never read as another port),
  // an address that is no IPv4 address, and a Punycode label that decodes to nothing.
  for (const char* text :
       {"", "praxis.example", "https://", "https://praxis.example/a|b", "https:praxis.example",
        "https://praxis.example:18446744073709552059/", "https://praxis.example:65536",
        "https://192.168.0.257", "https://xn--a.example", "https://praxis\u00a0example"}) {
    // The port 18446744073709552059 is 2^64 + 443, which wrapping 64-bit arithmetic would turn
    // into 443, and 65536 would become 0 in 16 bits. Both have to fail instead.
    auto r = validate_server_url(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("invalid server URL: ")) << r.error();
  }
}

TEST(NormalizeServerAddress, TypedAddressesBecomeOrigins) {
  struct Case {
    const char* text;
    const char* server;  // nullptr: error
    // Compared only when server is null; the rows that succeed fill it with a zero value that is
    // not looked at.
    ConnectError error;
  } cases[] = {
      {"praxis.example", "https://praxis.example/", {}},
      {"https://praxis.example:8443/app?x=1", "https://praxis.example:8443/", {}},
      {"http://localhost:3000/x", "http://localhost:3000/", {}},
      {"   ", nullptr, ConnectError::Empty},
      {"http://praxis.example", nullptr, ConnectError::NotHttps},
      {"ftp://praxis.example", nullptr, ConnectError::NotHttps},
      {"https://user:pw@praxis.example", nullptr, ConnectError::Invalid},
      {"https://user@praxis.example", nullptr, ConnectError::Invalid},
      {"https://", nullptr, ConnectError::Invalid},
      {"exa mple", nullptr, ConnectError::Invalid},
      // A password without a user name is user info too.
      {"https://:pw@praxis.example", nullptr, ConnectError::Invalid},
      {"\u00a0praxis.example\u202f", "https://praxis.example/", {}},
      {"[::1]:8443/praxis", "https://[::1]:8443/", {}},
      {"praxis.example:18446744073709552059", nullptr, ConnectError::Invalid},
      {"praxis.example:4294967739", nullptr, ConnectError::Invalid},
  };
  // The port 4294967739 in the last row is 2^32 + 443, so it would pass as 443 if it were cut to
  // 32 bits.
  for (const auto& c : cases) {
    auto r = normalize_server_address(c.text);
    if (c.server) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->server_url.str(), c.server);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(normalize_server_address("praxis.example")->auth_url.str(),
            "https://auth.praxis.example/");
  // The origin of an IPv6 server parses back to the same server.
  auto v6 = normalize_server_address("https://[::1]:8443/app");
  ASSERT_TRUE(v6);
  // The origin text drops the trailing slash but has to keep the brackets. Without them the colons
  // of the address and the one before the port could not be told apart, and reading it back would
  // fail.
  EXPECT_EQ(origin_text(v6->server_url), "https://[::1]:8443");
  auto again = validate_server_url(origin_text(v6->server_url));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->server_url, v6->server_url);
}

TEST(CliArgValue, FindsTheFirstMatchInBothForms) {
  std::vector<std::string> args = {"prog", "--server", "https://a.example",
                                   "--server=https://b.example"};
  EXPECT_EQ(cli_arg_value(args, "--server"), "https://a.example");
  EXPECT_EQ(cli_arg_value({"prog", "--server=https://b.example"}, "--server"), "https://b.example");
  // An empty value is not a missing option. This lets "--server=" stop the start-up with an error
  // instead of falling through to the stored address.
  EXPECT_EQ(cli_arg_value({"prog", "--server="}, "--server"), "");
  EXPECT_EQ(cli_arg_value({"prog", "--server"}, "--server"), std::nullopt);
  EXPECT_EQ(cli_arg_value({"--server", "x"}, "--server"), std::nullopt);  // the program's own path
  EXPECT_EQ(cli_arg_value({"prog", "--serverx=1"}, "--server"), std::nullopt);
}

// One start-up situation for choose(). An empty optional means that the source is absent, which is
// a different case from a value of the wrong type such as 17.
struct Choice {
  std::optional<Json> managed;
  std::vector<std::string> args;
  std::optional<Json> stored;
};

// Sets up the three sources, runs choose_server and returns the app along with the result, so that
// a test can inspect windows and active server. The settings file has to be written before
// choose_server opens the store.
std::pair<std::shared_ptr<MockApp>, std::expected<bool, std::string>> choose(const Choice& c) {
  // Index 0 is the program's own name, which the option search skips. Without it, a "--server" at
  // the front of c.args would be overlooked.
  std::vector<std::string> args = {"pelu-med-desktop"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto app = MockApp::create(args);
  if (c.stored) {
    std::filesystem::create_directories(app->paths().data_dir);
    std::ofstream(app->paths().data_dir / "settings.json")
        << Json({{"server_url", *c.stored}}).dump();
  }
  platform::sim::SimManagedPreferences prefs;
  if (c.managed)
    prefs.force(app->package().identifier, "server_url", nlohmann::json::parse(c.managed->dump()));
  auto r = choose_server(app, prefs);
  return {app, r};
}

TEST(ChooseServer, ManagedBeatsCommandLineBeatsStored) {
  pelu::log::Capture log;
  {
    // "praxis.example" has no scheme and the strict check would refuse it, so managed addresses
    // take the lenient way. The bad --server does not stop the start-up, because the managed
    // address is used first.
    auto [app, r] =
        choose({Json("praxis.example"), {"--server", "ftp://invalid"}, Json("https://s.example")});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(active_server(*app).server_url.str(), "https://praxis.example/");
    EXPECT_EQ(active_server(*app).source, ServerSource::Managed);
  }
  {
    // An unusable managed address is logged and the command line is used next. The reason in the
    // log is a short code, not the sentence that the strict check returns.
    auto [app, r] = choose(
        {Json("ftp://x.example"), {"--server", "https://c.example"}, Json("https://s.example")});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(active_server(*app).source, ServerSource::CommandLine);
    EXPECT_TRUE(
        log.contains("pelu_med_desktop_lib::server", "managed server URL rejected: not_https"));
  }
  {
    auto [app, r] = choose({Json(42), {}, Json("https://s.example")});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(active_server(*app).source, ServerSource::Stored);
    EXPECT_TRUE(log.contains("pelu_med_desktop_lib::managed",
                             "managed server_url is not a string; ignored"));
    EXPECT_TRUE(log.any_contains("server host: s.example (stored)"));
  }
}

TEST(ChooseServer, OnlyTheApplicationsOwnDomainIsAsked) {
  auto app = MockApp::create({"pelu-med-desktop", "--server", "https://c.example"});
  platform::sim::SimManagedPreferences prefs;
  // Forced under another application's name. The recorded lookups below show that this domain was
  // not even asked.
  prefs.force("com.other.app", "server_url", "https://other.example");
  auto r = choose_server(app, prefs);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(active_server(*app).source, ServerSource::CommandLine);
  const auto lookups = prefs.lookups();
  // On an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(lookups.empty());
  for (const auto& l : lookups) {
    EXPECT_EQ(l.key, "server_url");
    EXPECT_EQ(l.domain, app->package().identifier);
  }
}

TEST(ChooseServer, WithoutAServerOpensTheConnectWindowOnly) {
  pelu::log::Capture log;
  for (const auto& stored :
       {std::optional<Json>(), std::optional<Json>(17), std::optional<Json>(Json::object()),
        std::optional<Json>("http://praxis.example")}) {
    // Four runs: no settings file, a number, an object and an http address. Each one succeeds with
    // false, because having no server yet is a normal start and not an error.
    auto [app, r] = choose({std::nullopt, {}, stored});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(app->window_labels(), std::vector<std::string>{"connect"});
    EXPECT_FALSE(app->try_state<ActiveServer>());
  }
  EXPECT_TRUE(log.contains("pelu_med_desktop_lib::server",
                           "stored server URL rejected: server URL must be https (got http)"));
  EXPECT_TRUE(log.any_contains("starting; no server chosen yet"));
  // A stored number or object is no stored server, and is not warned about.
  int rejected = 0;
  for (const auto& rec : log.records())
    rejected += rec.message.starts_with("stored server URL rejected");
  // The log covers all four runs, and only the http address may add this line, so the count is 1
  // and not 3.
  EXPECT_EQ(rejected, 1);
}

TEST(ChooseServer, CommandLineAndAuthErrorsStopTheStartUp) {
  EXPECT_EQ(choose({std::nullopt, {"--server", "ftp://praxis.example"}, {}}).second.error(),
            "server URL must be https (got ftp)");
  // The option is present with an empty value, so it is validated and fails.
  EXPECT_TRUE(
      choose({std::nullopt, {"--server="}, {}}).second.error().starts_with("invalid server URL: "));
  EXPECT_EQ(
      choose(
          {std::nullopt, {"--server", "https://a.example", "--auth", "https://id.example/x"}, {}})
          .second.error(),
      "auth URL must be an origin without path, query or fragment");
  EXPECT_EQ(choose({std::nullopt,
                    {"--server", "https://a.example", "--auth",
                     "https://id.example:18446744073709552059"},
                    {}})
                .second.error(),
            "invalid auth URL: port out of range");
  auto [app, r] =
      choose({std::nullopt, {"--server", "https://a.example", "--auth=http://id.example"}, {}});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(active_server(*app).auth_url.str(), "http://id.example/");
}

TEST(ChooseServer, AnIpv6ServerWithItsOwnIdentityServer) {
  pelu::log::Capture log;
  auto [app, r] = choose(
      {std::nullopt, {"--server", "https://[::1]:8443", "--auth", "https://[::1]:8444"}, {}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ(active_server(*app).server_url.str(), "https://[::1]:8443/");
  EXPECT_EQ(active_server(*app).auth_url.str(), "https://[::1]:8444/");
  EXPECT_TRUE(log.any_contains("server host: [::1] (command_line)"));
}

TEST(ChooseServer, AStoreThatCannotBeOpenedStops) {
  auto app = MockApp::create({"pelu-med-desktop", "--server", "https://a.example"});
  // Makes opening the store fail. The valid --server does not help: the store's error ends the
  // start-up, and not even the connect window opens.
  app->fail_store("settings.json: not a JSON object");
  platform::sim::SimManagedPreferences prefs;
  EXPECT_EQ(choose_server(app, prefs).error(), "settings.json: not a JSON object");
  EXPECT_TRUE(app->window_labels().empty());
}

TEST(StoreServerUrl, StoresTheOriginText) {
  auto app = MockApp::create();
  ASSERT_TRUE(store_server_url(*app, "https://praxis.example/"));
  // Opened before the later writes, yet it sees them below, so store_server_url works on the same
  // store and not on a copy.
  auto store = settings_store_builder(*app);
  EXPECT_EQ((*store)->get("server_url"), Json("https://praxis.example"));
  EXPECT_EQ(store_server_url(*app, "http://praxis.example").error(),
            "server URL must be https (got http)");
  // A refused address leaves the one stored earlier in place.
  EXPECT_EQ((*store)->get("server_url"), Json("https://praxis.example"));
  ASSERT_TRUE(store_server_url(*app, "https://[::1]:8443/"));
  EXPECT_EQ((*store)->get("server_url"), Json("https://[::1]:8443"));
}

TEST(StoredFlag, MissingOrOtherTypesCountAsTrue) {
  auto app = MockApp::create();
  auto store = *settings_store_builder(*app);
  // A missing flag counts as on. Only a stored boolean false switches it off; the string "no" in
  // the next step does not.
  EXPECT_TRUE(stored_flag(*store, "call_prompt_enabled"));
  store->set("call_prompt_enabled", "no");
  EXPECT_TRUE(stored_flag(*store, "call_prompt_enabled"));
  store->set("call_prompt_enabled", false);
  EXPECT_FALSE(stored_flag(*store, "call_prompt_enabled"));
}

}  // namespace
}  // namespace pelu::shell
