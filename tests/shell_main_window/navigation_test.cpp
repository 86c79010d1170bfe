// The main window's and the dictation windows' navigation and new-window policies.
#include "pelu/shell/main_window/navigation.h"

#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/main_window/login_round_trip.h"

namespace pelu::shell {
namespace {

using fw::NavigationDecision;
// Checks which addresses each kind of window may load and where a refused one goes instead. The
// main window keeps to the server, the identity origin and a fixed list of Microsoft hosts; other
// http, https and mailto addresses go to the system opener, and the remaining schemes are dropped
// with a warning. A request for a new window is always refused, but its address may then load in
// the main window or open outside, depending on its origin and on whether the user acted. Frames
// and dictation windows have rules of their own that open nothing. The tests read the effects from
// the mock's opened addresses, its windows and the log.
constexpr std::string_view kNav = "pelu_med_desktop_lib::navigation";

// Uses the parse result without checking it, so the text must be a valid address.
Url url(std::string_view text) { return *Url::parse(text); }

// A request made with a user action (a click in any frame).
fw::NewWindowRequest clicked(std::string_view target) { return {url(target), true, std::nullopt}; }

// Counts the calls as well as keeping the flag, because a flag alone looks the same after one mark
// as after several.
class RecordingRoundTrip final : public LoginRoundTrip {
 public:
  void mark() override {
    ++marks;
    flag = true;
  }
  bool take() override { return std::exchange(flag, false); }
  void login_changed() override { ++changes; }
  int marks = 0, changes = 0;
  bool flag = false;
};

// Starts without a main window and without a login round trip. Tests that need one add it, and
// others rely on its absence.
struct Policy : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  Url server = url("https://praxis.example/");
  Url auth = url("https://auth.praxis.example/");
};

// An allowed address is loaded by the window itself, so opened goes together with Refuse. Refuse
// with opened false means that the address goes nowhere.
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
    // The list of opened addresses grows over all rows, so only the difference counts. Stopping
    // here on a mismatch also keeps back() from being called on an empty list.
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
  // Adding or dropping a host has to change this number too, so the list cannot grow unnoticed.
  EXPECT_EQ(MICROSOFT_SIGN_IN_HOSTS.size(), 8u);
  for (auto host : MICROSOFT_SIGN_IN_HOSTS) {
    EXPECT_TRUE(is_microsoft_sign_in_url(url("https://" + std::string(host) + "/")));
    // By the URL standard a parsed https host is in lower case, so an entry with a capital letter
    // would fail an exact comparison.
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
  // None of the three is the identity origin: the Microsoft host is allowed but is not the one
  // that marks a sign-in, and port 8443 makes another origin.
  EXPECT_EQ(trip->marks, 0);
  main_navigation_policy(*app, server, auth, url("https://auth.praxis.example/realms/pelu/x"));
  EXPECT_EQ(trip->marks, 1);
}

TEST_F(Policy, NewWindowsLoadInTheMainWindowOrOpenOutside) {
  auto main = std::static_pointer_cast<fw::mock::MockWindow>(*app->build_window({.label = "main"}));
  EXPECT_EQ(main_new_window_policy(*app, server, auth, clicked("https://praxis.example/report/7")),
            NavigationDecision::Refuse);
  // Refuse is the answer although the address is shown: no second window may come up, and the
  // policy has already sent the main window there itself.
  EXPECT_EQ(*main->url(), url("https://praxis.example/report/7"));
  EXPECT_EQ(main_new_window_policy(*app, server, auth, clicked("https://auth.praxis.example/a")),
            NavigationDecision::Refuse);
  EXPECT_EQ(*main->url(), url("https://auth.praxis.example/a"));
  EXPECT_TRUE(app->opened().empty());

  EXPECT_EQ(main_new_window_policy(*app, server, auth, clicked("https://example.org/help")),
            NavigationDecision::Refuse);
  EXPECT_EQ(app->opened(), std::vector<std::string>{"https://example.org/help"});
  // An outside address goes to the system opener only; the main window stays on the page it had.
  EXPECT_EQ(*main->url(), url("https://auth.praxis.example/a"));
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});
}

// A foreign frame once sent dozens of window.open URLs to the system's browser
// without any user action.
TEST_F(Policy, WithoutAUserActionOnlyTheServersOwnPageOpensSomething) {
  auto main = std::static_pointer_cast<fw::mock::MockWindow>(*app->build_window({.label = "main"}));
  struct Case {
    const char* target;
    std::optional<std::string> top_document;  // none: the engine's request of some frame
    bool opens;
  };
  // Without a user action the asking page decides, not the target: the second row wants the
  // server's own address and is blocked because no top document is named. The identity origin, a
  // Microsoft page and the server's host on port 8443 do not count as the server's page either.
  // Only the last row comes from the server's origin, so its outside address may open.
  const Case cases[] = {
      {"https://example.org/werbung", std::nullopt, false},
      {"https://praxis.example/x", std::nullopt, false},
      {"https://example.org/werbung", "https://auth.praxis.example/realms/pelu/", false},
      {"https://example.org/werbung", "https://login.microsoftonline.com/", false},
      {"https://example.org/werbung", "https://praxis.example:8443/", false},  // another origin
      {"https://example.org/hilfe", "https://praxis.example/patients", true},
  };
  pelu::log::Capture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + std::string(" from ") + c.top_document.value_or("a frame"));
    fw::NewWindowRequest request{url(c.target), false, std::nullopt};
    if (c.top_document) request.top_document = url(*c.top_document);
    const auto before = app->opened().size();
    EXPECT_EQ(main_new_window_policy(*app, server, auth, request), NavigationDecision::Refuse);
    EXPECT_EQ(app->opened().size(), before + (c.opens ? 1 : 0));
  }
  // The first five rows are blocked with one record each; the sixth opens its address and logs
  // nothing.
  EXPECT_EQ(log.records().size(), 5u);
  EXPECT_TRUE(log.contains(kNav, "blocked new window: no user action"));
  // The server's own page, without a user action, still loads its pages in the
  // main window.
  fw::NewWindowRequest own{url("https://praxis.example/report/8"), false,
                           url("https://praxis.example/")};
  EXPECT_EQ(main_new_window_policy(*app, server, auth, own), NavigationDecision::Refuse);
  EXPECT_EQ(*main->url(), url("https://praxis.example/report/8"));
}

// Inside a frame a click on a foo:, tel: or vscode: link once went straight to
// the desktop's URL handler.
TEST_F(Policy, FramesLoadOnlyWebAndEngineSchemes) {
  struct Case {
    const char* target;
    NavigationDecision decision;
  };
  // This is a list of permitted schemes: http, https, about, data and blob pass, with no need for
  // the address to be on the server's origin. Whatever is not listed is refused, even pelu:, the
  // scheme of the application's local pages.
  const Case cases[] = {
      {"https://video.example/embed/1", NavigationDecision::Allow},
      {"http://127.0.0.1:8080/frame", NavigationDecision::Allow},
      {"about:blank", NavigationDecision::Allow},
      {"data:text/html,hallo", NavigationDecision::Allow},
      {"blob:https://praxis.example/5d1c", NavigationDecision::Allow},
      {"foo:bar", NavigationDecision::Refuse},
      {"tel:+49301234567", NavigationDecision::Refuse},
      {"mailto:a@b.example", NavigationDecision::Refuse},
      {"ms-settings:privacy", NavigationDecision::Refuse},
      {"vscode://file/etc/passwd", NavigationDecision::Refuse},
      {"pelu://localhost/index.html", NavigationDecision::Refuse},
      {"file:///etc/passwd", NavigationDecision::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A new capture for each row keeps the message of an earlier refusal from satisfying the check
    // of this one.
    pelu::log::Capture log;
    EXPECT_EQ(main_frame_navigation_policy(url(c.target)), c.decision);
    if (c.decision == NavigationDecision::Refuse) {
      EXPECT_TRUE(
          log.contains(kNav, "blocked navigation to " + url(c.target).scheme() + ": scheme"));
    } else {
      EXPECT_TRUE(log.records().empty());
    }
  }
  // Unlike the main window's policy, this one does not pass a refused mailto: address to the
  // system opener; it is not even given the application.
  EXPECT_TRUE(app->opened().empty());
}

// The main window keeps the server page: the connect page, about:blank and any
// other scheme are refused with the warning that names the scheme.
TEST_F(Policy, MainWindowRefusesLocalPagesAndAboutBlank) {
  // about: and data: addresses pass inside a frame, but as the main page they would replace the
  // server's page.
  for (auto target : {"pelu://localhost/index.html", "about:blank", "about:srcdoc", "tel:+4930123",
                      "vscode://file/x", "data:text/html,x"}) {
    SCOPED_TRACE(target);
    pelu::log::Capture log;
    EXPECT_EQ(main_navigation_policy(*app, server, auth, url(target)), NavigationDecision::Refuse);
    EXPECT_TRUE(log.contains(kNav, "blocked navigation to " + url(target).scheme() + ": scheme"));
  }
  EXPECT_TRUE(app->opened().empty());
}

TEST_F(Policy, NewWindowOfTheServerWithoutAMainWindowOpensNothing) {
  // The address belongs to the server, so it is not sent to the system opener as a substitute.
  // With no main window to load it, the click has no effect.
  EXPECT_EQ(main_new_window_policy(*app, server, auth, clicked("https://praxis.example/x")),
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
  // The Microsoft sign-in that the main window allows is refused here, and web or mailto addresses
  // are not passed to the system opener either.
  for (auto target : {"https://example.org/", "https://login.microsoftonline.com/",
                      "mailto:a@b.example", "file:///etc/passwd"}) {
    EXPECT_EQ(dictation_navigation_policy(server, auth, url(target)), NavigationDecision::Refuse);
  }
  // Even a click that leads to the server's own page gets no new window, and nothing is loaded in
  // its place.
  EXPECT_EQ(deny_new_window(clicked("https://praxis.example/")), NavigationDecision::Refuse);
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(app->opened().empty());
}

}  // namespace
}  // namespace pelu::shell
