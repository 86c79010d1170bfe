// The main window's and the dictation windows' navigation and new-window policies.
#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/login_round_trip.h"
#include "pelu/shell/navigation.h"

namespace pelu::shell {
namespace {

using fw::NavigationDecision;
constexpr std::string_view kNav = "pelu_med_desktop_lib::navigation";

Url url(std::string_view text) { return *Url::parse(text); }

class RecordingRoundTrip final : public LoginRoundTrip {
 public:
  void mark() override { ++marks; flag = true; }
  bool take() override { return std::exchange(flag, false); }
  void login_changed() override { ++changes; }
  int marks = 0, changes = 0;
  bool flag = false;
};

struct Policy : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  Url server = url("https://praxis.example/");
  Url auth = url("https://auth.praxis.example/");
};

struct NavCase {
  const char* target;
  NavigationDecision decision;
  bool opened;  // handed to the system opener
};

TEST_F(Policy, MainNavigationKeepsTheWindowOnItsOriginsAndMicrosoftSignIn) {
  const NavCase cases[] = {
      {"https://praxis.example/patients?id=4", NavigationDecision::Allow, false},
      {"https://praxis.example:443/x", NavigationDecision::Allow, false},
      {"https://auth.praxis.example/realms/pelu/protocol", NavigationDecision::Allow, false},
      {"https://praxis.example:8443/", NavigationDecision::Refuse, true},  // other port
      {"http://praxis.example/", NavigationDecision::Refuse, true},        // other scheme
      {"https://login.microsoftonline.com/common/oauth2", NavigationDecision::Allow, false},
      {"https://aadcdn.msftauth.net/shared/1.0/x.js", NavigationDecision::Allow, false},
      {"https://mysignins.microsoft.com:443/", NavigationDecision::Allow, false},
      {"http://login.microsoftonline.com/", NavigationDecision::Refuse, true},
      {"https://login.microsoftonline.com:8443/", NavigationDecision::Refuse, true},
      {"https://evil.login.microsoftonline.com/", NavigationDecision::Refuse, true},  // subdomain
      {"https://login.microsoftonline.com.evil.example/", NavigationDecision::Refuse, true},
      {"https://example.org/", NavigationDecision::Refuse, true},
      {"mailto:praxis@example.org", NavigationDecision::Refuse, true},
      {"file:///etc/passwd", NavigationDecision::Refuse, false},
      {"ftp://praxis.example/", NavigationDecision::Refuse, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto before = app->opened().size();
    EXPECT_EQ(main_navigation_policy(*app, server, auth, url(c.target)), c.decision);
    auto opened = app->opened();
    ASSERT_EQ(opened.size(), before + (c.opened ? 1 : 0));
    if (c.opened) {
      EXPECT_EQ(opened.back(), url(c.target).str());
    }
  }
}

TEST_F(Policy, RefusedSchemesAreLoggedAndNothingOpens) {
  pelu::log::Capture log;
  EXPECT_EQ(main_navigation_policy(*app, server, auth, url("file:///etc/passwd")),
            NavigationDecision::Refuse);
  EXPECT_TRUE(log.contains(kNav, "blocked navigation to file: scheme"));
  EXPECT_TRUE(app->opened().empty());
}

TEST_F(Policy, EightLowerCaseSignInHosts) {
  EXPECT_EQ(MICROSOFT_SIGN_IN_HOSTS.size(), 8u);
  for (auto host : MICROSOFT_SIGN_IN_HOSTS) {
    EXPECT_TRUE(is_microsoft_sign_in_url(url("https://" + std::string(host) + "/")));
    for (char ch : host) EXPECT_FALSE(ch >= 'A' && ch <= 'Z');
  }
}

TEST_F(Policy, OnlyTheIdentityOriginMarksASignInRoundTrip) {
  // Without dictation there is nothing to mark, and the navigation is allowed all the same.
  EXPECT_EQ(main_navigation_policy(*app, server, auth, url("https://auth.praxis.example/")),
            NavigationDecision::Allow);

  auto trip = std::make_shared<RecordingRoundTrip>();
  app->manage<LoginRoundTrip>(trip);
  main_navigation_policy(*app, server, auth, url("https://praxis.example/"));
  main_navigation_policy(*app, server, auth, url("https://login.microsoftonline.com/"));
  main_navigation_policy(*app, server, auth, url("https://auth.praxis.example:8443/"));
  EXPECT_EQ(trip->marks, 0);
  main_navigation_policy(*app, server, auth, url("https://auth.praxis.example/realms/pelu/x"));
  EXPECT_EQ(trip->marks, 1);
}

TEST_F(Policy, NewWindowsLoadInTheMainWindowOrOpenOutside) {
  auto main = std::static_pointer_cast<fw::mock::MockWindow>(*app->build_window({.label = "main"}));
  EXPECT_EQ(main_new_window_policy(*app, server, auth, url("https://praxis.example/report/7")),
            NavigationDecision::Refuse);
  EXPECT_EQ(*main->url(), url("https://praxis.example/report/7"));
  EXPECT_EQ(main_new_window_policy(*app, server, auth, url("https://auth.praxis.example/a")),
            NavigationDecision::Refuse);
  EXPECT_EQ(*main->url(), url("https://auth.praxis.example/a"));
  EXPECT_TRUE(app->opened().empty());

  EXPECT_EQ(main_new_window_policy(*app, server, auth, url("https://example.org/help")),
            NavigationDecision::Refuse);
  EXPECT_EQ(app->opened(), std::vector<std::string>{"https://example.org/help"});
  EXPECT_EQ(*main->url(), url("https://auth.praxis.example/a"));
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(Policy, NewWindowOfTheServerWithoutAMainWindowOpensNothing) {
  EXPECT_EQ(main_new_window_policy(*app, server, auth, url("https://praxis.example/x")),
            NavigationDecision::Refuse);
  EXPECT_TRUE(app->opened().empty());
  EXPECT_TRUE(app->window_labels().empty());
}

TEST_F(Policy, DictationWindowsStayOnTheTwoOriginsSilently) {
  pelu::log::Capture log;
  EXPECT_EQ(dictation_navigation_policy(server, auth, url("https://praxis.example/dictation")),
            NavigationDecision::Allow);
  EXPECT_EQ(dictation_navigation_policy(server, auth, url("https://auth.praxis.example/")),
            NavigationDecision::Allow);
  for (auto target : {"https://example.org/", "https://login.microsoftonline.com/",
                      "mailto:a@b.example", "file:///etc/passwd"}) {
    EXPECT_EQ(dictation_navigation_policy(server, auth, url(target)), NavigationDecision::Refuse);
  }
  EXPECT_EQ(deny_new_window(server), NavigationDecision::Refuse);
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(app->opened().empty());
}

}  // namespace
}  // namespace pelu::shell
