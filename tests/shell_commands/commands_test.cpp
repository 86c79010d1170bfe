#include "pelu/shell/commands/commands.h"

#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/main_window/navigation.h"

namespace pelu::shell {
namespace {

using fw::mock::MockApp;

struct Call {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  Json value;
};

Call call(const std::shared_ptr<MockApp>& app, const std::string& command, Json args,
          const std::string& window = "main") {
  Call c;
  auto inv = app->invocation(command, std::move(args), window, [&](bool ok, Json v) {
    c.answered = true;
    c.ok = ok;
    c.value = std::move(v);
  });
  c.handled = invoke_handler(inv);
  return c;
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto app = MockApp::create();
  for (const char* name : {"desktop_probe ", "Desktop_probe", "desktop_prob", "desktop_probe\n", "",
                           "desktop_probedesktop_probedesktop_probedesktop_probe"}) {
    Call c = call(app, name, Json::object());
    EXPECT_FALSE(c.handled) << name;
  }
  Call probe = call(app, "desktop_probe", Json::object());
  ASSERT_TRUE(probe.handled && probe.ok);
  EXPECT_EQ(probe.value.dump(),
            R"({"protocolVersion":1,"platform":"macos","appVersion":"0.12.0"})");
}

TEST(Dispatcher, OpenExternalOpensHttpHttpsAndMailtoOnly) {
  auto app = MockApp::create();
  struct Case {
    Json args;
    bool ok;
    const char* opened_or_code;
    const char* message;
  } cases[] = {
      {{{"url", "HTTPS://example.org/a"}}, true, "https://example.org/a", nullptr},
      {{{"url", "http://example.org/"}}, true, "http://example.org/", nullptr},
      {{{"url", "mailto:praxis@example.org"}}, true, "mailto:praxis@example.org", nullptr},
      {{{"url", "file:///etc/passwd"}}, false, "scheme_not_allowed", "scheme file is not allowed"},
      {{{"url", "javascript:alert(1)"}},
       false,
       "scheme_not_allowed",
       "scheme javascript is not allowed"},
      {{{"url", "example.org"}}, false, "invalid_url", "not a URL"},
      // Links as pages write them: read as a browser reads them, handed on encoded.
      {{{"url", "https://example.com/?q=a|b"}}, true, "https://example.com/?q=a|b", nullptr},
      {{{"url", "https://example.com/a^b"}}, true, "https://example.com/a^b", nullptr},
      {{{"url", "https://example.com/a b{1}"}}, true, "https://example.com/a%20b%7B1%7D", nullptr},
      {{{"url", "mailto:praxis@example.org?subject=Termin best\u00e4tigen"}},
       true,
       "mailto:praxis@example.org?subject=Termin%20best%C3%A4tigen",
       nullptr},
      {{{"url", " https://example.com/\tx\n"}}, true, "https://example.com/x", nullptr},
      {{{"url", "https://[::1]:8443/x"}}, true, "https://[::1]:8443/x", nullptr},
      {{{"url", "https://example.com:18446744073709551697/"}}, false, "invalid_url", "not a URL"},
      {{{"url", "https://1.2.3.08/"}}, false, "invalid_url", "not a URL"},
  };
  for (const auto& c : cases) {
    auto before = app->opened().size();
    Call r = call(app, "desktop_open_external", c.args);
    ASSERT_TRUE(r.handled && r.answered);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump();
    if (c.ok) {
      ASSERT_EQ(app->opened().size(), before + 1);
      EXPECT_EQ(app->opened().back(), c.opened_or_code);
      EXPECT_TRUE(r.value.is_null());
    } else {
      EXPECT_EQ(app->opened().size(), before);
      EXPECT_EQ(r.value.dump(), Json({{"code", c.opened_or_code}, {"message", c.message}}).dump());
    }
  }
}

TEST(Dispatcher, ArgumentErrorsAreTheFrameworksAndRunNoBody) {
  auto app = MockApp::create();
  for (const Json& args : {Json::object(), Json({{"url", 5}}), Json::array({"https://a.example"}),
                           Json("x"), Json({{"URL", "https://a.example"}})}) {
    Call r = call(app, "desktop_open_external", args);
    ASSERT_TRUE(r.handled && r.answered) << args.dump();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.is_string()) << "not a CommandError: " << r.value.dump();
  }
  EXPECT_TRUE(app->opened().empty());
}

TEST(OpenExternalUrl, RefusesOtherSchemesWithAWarning) {
  pelu::log::Capture log;
  auto app = MockApp::create();
  open_external_url(*app, *Url::parse("file:///etc/passwd"));
  EXPECT_TRUE(app->opened().empty());
  EXPECT_TRUE(
      log.contains("pelu_med_desktop_lib::navigation", "blocked navigation to file: scheme"));
}

}  // namespace
}  // namespace pelu::shell
