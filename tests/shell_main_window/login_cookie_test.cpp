// The login-cookie keeper and the main window's page-load hook.
#include "pelu/shell/main_window/login_cookie.h"

#include <gtest/gtest.h>

#include <thread>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/main_window/login_round_trip.h"
#include "pelu/shell/main_window/main_page_load.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/test/eventually.h"

namespace pelu::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
// Checks that the identity cookie of a sign-in is kept until the SSO session ends. A pure function
// picks the two cookies and takes over the expiry; the keeper reads the main window's cookies,
// applies that rule and stores the result; the page-load hook starts the keeper after a finished
// server page and reports a completed sign-in. Cookie access happens on the mock's main thread,
// which is the test thread, so a keeper on another thread gets no further until the test calls
// run_pending. Cookie values must not reach the log.
constexpr std::string_view kTarget = "pelu_med_desktop_lib::login_cookie";
// A fixed moment makes the boundary cases repeatable, such as a session that expires exactly now.
const Clock::time_point kNow = Clock::time_point(std::chrono::hours(500000));

// Gives the other attributes recognisable values, so a test can notice one that gets lost in the
// copy. Without expires it is a session cookie, which a browser drops when its session ends.
fw::Cookie cookie(std::string name, std::string value, std::optional<Clock::time_point> expires) {
  fw::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "auth.praxis.example";
  c.path = "/realms/pelu/";
  c.http_only = true;
  c.same_site = "None";
  c.secure = true;
  c.expires = expires;
  return c;
}

TEST(KeptLoginCookie, TheIdentityCookieTakesTheSessionsExpiry) {
  auto identity = cookie("KEYCLOAK_IDENTITY", "id-value", std::nullopt);
  auto kept = kept_login_cookie({identity, cookie("KEYCLOAK_SESSION", "s", kNow + 8h)}, kNow);
  ASSERT_TRUE(kept);
  // Only the expiry may differ from the identity cookie. A cookie is identified by name, domain
  // and path, so a change in one of these would store a second cookie beside the first instead of
  // replacing it.
  auto expected = identity;
  expected.expires = kNow + 8h;
  EXPECT_EQ(kept->name, expected.name);
  EXPECT_EQ(kept->value, expected.value);
  EXPECT_EQ(kept->domain, expected.domain);
  EXPECT_EQ(kept->path, expected.path);
  EXPECT_EQ(kept->secure, expected.secure);
  EXPECT_EQ(kept->http_only, expected.http_only);
  EXPECT_EQ(kept->same_site, expected.same_site);
  EXPECT_EQ(kept->expires, expected.expires);
}

TEST(KeptLoginCookie, NothingToDo) {
  struct Case {
    const char* what;
    std::vector<fw::Cookie> cookies;
  };
  // Each row breaks one condition for keeping the cookie. The last one sets the limit: a session
  // that expires exactly at kNow already counts as over, so its end must lie later than the given
  // time.
  const Case cases[] = {
      {"no cookies", {}},
      {"identity already has an expiry",
       {cookie("KEYCLOAK_IDENTITY", "v", kNow + 1h), cookie("KEYCLOAK_SESSION", "s", kNow + 8h)}},
      {"identity with an empty value",
       {cookie("KEYCLOAK_IDENTITY", "", std::nullopt), cookie("KEYCLOAK_SESSION", "s", kNow + 8h)}},
      {"name differs in case",
       {cookie("keycloak_identity", "v", std::nullopt),
        cookie("KEYCLOAK_SESSION", "s", kNow + 8h)}},
      {"no session cookie", {cookie("KEYCLOAK_IDENTITY", "v", std::nullopt)}},
      {"session without expiry",
       {cookie("KEYCLOAK_IDENTITY", "v", std::nullopt),
        cookie("KEYCLOAK_SESSION", "s", std::nullopt)}},
      {"session expired",
       {cookie("KEYCLOAK_IDENTITY", "v", std::nullopt), cookie("KEYCLOAK_SESSION", "s", kNow)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(kept_login_cookie(c.cookies, kNow));
  }
}

TEST(KeptLoginCookie, TheFirstMatchingCookiesCount) {
  // The two cookies are searched for separately. "old" is skipped because it has an expiry, so
  // "first" is the identity. The session that ended an hour ago is skipped, and the next one gives
  // kNow + 2h, although a later one would last until kNow + 9h.
  auto kept = kept_login_cookie(
      {cookie("KEYCLOAK_IDENTITY", "old", kNow + 1h),
       cookie("KEYCLOAK_IDENTITY", "first", std::nullopt),
       cookie("KEYCLOAK_SESSION", "gone", kNow - 1h), cookie("KEYCLOAK_SESSION", "a", kNow + 2h),
       cookie("KEYCLOAK_IDENTITY", "second", std::nullopt),
       cookie("KEYCLOAK_SESSION", "b", kNow + 9h)},
      kNow);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value, "first");
  EXPECT_EQ(kept->expires, kNow + 2h);
}

struct Keeper : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  Url realm = *Url::parse("https://auth.praxis.example/realms/pelu/");
  // Builds the window on the first call and returns the same one afterwards. A test that never
  // calls it therefore has an application without a main window.
  std::shared_ptr<fw::mock::MockWindow> main() {
    if (auto w = app->window("main")) return w;
    return std::static_pointer_cast<fw::mock::MockWindow>(*app->build_window({.label = "main"}));
  }
  // Distinctive enough to be searched for in the log.
  static constexpr const char* kSecret = "s3cr3t-identity";
};

TEST_F(Keeper, StoresTheKeptCookieAndLogsWithoutValuesOrDates) {
  // The keeper is given no time, so these tests use the real clock; eight hours leave ample room
  // for a slow run.
  const auto session_end = Clock::now() + 8h;
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, std::nullopt),
                       cookie("KEYCLOAK_SESSION", "s3cr3t-session", session_end)});
  pelu::log::Capture log;
  // Called on the main thread, the keeper has read and stored the cookies by the time it returns,
  // so no run_pending is needed here.
  keep_login_cookie(app, realm);
  auto stored = main()->stored_cookies();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value, kSecret);
  EXPECT_EQ(stored[0].expires, session_end);
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, kTarget);
  EXPECT_EQ(records[0].message, "login cookie kept until the SSO session ends");
}

TEST_F(Keeper, ACookieWithAnExpiryIsNeverRewritten) {
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, Clock::now() + 8h),
                       cookie("KEYCLOAK_SESSION", "s", Clock::now() + 8h)});
  pelu::log::Capture log;
  keep_login_cookie(app, realm);
  // With an expiry already present there is nothing to write and nothing to log.
  EXPECT_TRUE(main()->stored_cookies().empty());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(Keeper, FailuresAreOneWarningEach) {
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, std::nullopt),
                       cookie("KEYCLOAK_SESSION", "s", Clock::now() + 8h)});
  pelu::log::Capture log;
  // Each fail_next names the operation that is to fail. The first run stops at reading; the second
  // reads normally and fails at storing, which also shows that one failure does not block the next
  // run.
  main()->fail_next("cookies_for_url", "store unavailable");
  keep_login_cookie(app, realm);
  main()->fail_next("set_cookie", "refused");
  keep_login_cookie(app, realm);
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, pelu::log::Level::Warn);
  EXPECT_EQ(records[0].message, "login cookie: could not read cookies: store unavailable");
  EXPECT_EQ(records[1].message, "login cookie: could not store it: refused");
  EXPECT_FALSE(log.any_contains(kSecret));
}

TEST_F(Keeper, WithoutAMainWindowNothingHappens) {
  pelu::log::Capture log;
  keep_login_cookie(app, realm);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(Keeper, FromAnotherThreadTheCookiesAreHandledOnTheMainThread) {
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, std::nullopt),
                       cookie("KEYCLOAK_SESSION", "s", Clock::now() + 8h)});
  // Set only after keep_login_cookie has returned. The test must run pending work until then:
  // joining at once would leave the keeper waiting for the main thread, and the main thread
  // waiting for the keeper.
  std::atomic<bool> done{false};
  std::thread keeper([&] {
    keep_login_cookie(app, realm);
    done = true;
  });
  // The test thread is the mock's main thread: it runs the keeper's requests.
  while (!done) app->run_pending();
  keeper.join();
  EXPECT_EQ(main()->stored_cookies().size(), 1u);
}

// take() returns the mark and clears it in one step, so one mark can lead to only one report,
// while changes counts how often the hook really reported.
class CountingRoundTrip final : public LoginRoundTrip {
 public:
  void mark() override { flag = true; }
  bool take() override { return std::exchange(flag, false); }
  void login_changed() override { ++changes; }
  bool flag = false;
  int changes = 0;
};

struct PageLoad : Keeper {
  // A load start ends the recording, which the run function registers.
  PageLoad() { app->manage(std::make_shared<RecordingState>()); }
  Url server = *Url::parse("https://praxis.example/");
  Url auth = *Url::parse("https://auth.praxis.example/");
  void load(const char* page, fw::PageLoadEvent event) {
    handle_main_page_load(*app, server, auth, *Url::parse(page), event);
  }
  // Runs main-thread work until the keeper started by a load has asked for the
  // cookies and finished: it stored the cookie and let go of the application (a
  // keeper that still held it at the end of the test would keep the application,
  // and its folder, past the end of the process).
  void run_keeper(std::size_t stored_before) {
    while (main()->stored_cookies().size() == stored_before) app->run_pending();
    // The one remaining share is the fixture's own app. It is polled because the keeper may let go
    // a moment after storing the cookie.
    ASSERT_TRUE(test::eventually([&] { return app.use_count() == 1; }));
  }
};

TEST_F(PageLoad, ASignInIsReportedOnceAtTheNextServerPage) {
  auto trip = std::make_shared<CountingRoundTrip>();
  // Registered under the interface type, since the hook knows nothing of this test class.
  app->manage<LoginRoundTrip>(trip);
  main();
  load("https://praxis.example/", fw::PageLoadEvent::Finished);
  EXPECT_EQ(trip->changes, 0);
  // Neither the finished identity page nor the mere start of a server page may use up this mark;
  // otherwise the report would come before the server page has loaded, or be lost.
  trip->mark();
  load("https://auth.praxis.example/realms/pelu/", fw::PageLoadEvent::Finished);  // not the server
  load("https://praxis.example/", fw::PageLoadEvent::Started);
  EXPECT_EQ(trip->changes, 0);
  load("https://praxis.example/start", fw::PageLoadEvent::Finished);
  EXPECT_EQ(trip->changes, 1);
  // The load before has taken the mark, so the count stays at 1.
  load("https://praxis.example/", fw::PageLoadEvent::Finished);
  EXPECT_EQ(trip->changes, 1);
}

TEST_F(PageLoad, EachFinishedServerPageRunsTheKeeper) {
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, std::nullopt),
                       cookie("KEYCLOAK_SESSION", "s", Clock::now() + 8h)});
  load("https://praxis.example/", fw::PageLoadEvent::Finished);
  run_keeper(0);
  EXPECT_EQ(main()->stored_cookies().size(), 1u);
  load("https://praxis.example/", fw::PageLoadEvent::Finished);
  // The mock still serves the cookies from set_cookies, where the identity has no expiry, so the
  // second load stores it again. The argument is the number stored so far, which makes the helper
  // wait for a new one.
  run_keeper(1);
  EXPECT_EQ(main()->stored_cookies().size(), 2u);
}

TEST_F(PageLoad, OtherOriginsAndLoadStartsRunNoKeeper) {
  main();
  load("https://praxis.example/", fw::PageLoadEvent::Started);
  load("https://auth.praxis.example/", fw::PageLoadEvent::Finished);
  load("https://praxis.example:8443/", fw::PageLoadEvent::Finished);
  // A keeper would have queued its cookie read for the main thread by now or soon;
  // a later server load's keeper is the only one to ask.
  main()->set_cookies({cookie("KEYCLOAK_IDENTITY", kSecret, std::nullopt),
                       cookie("KEYCLOAK_SESSION", "s", Clock::now() + 8h)});
  load("https://praxis.example/", fw::PageLoadEvent::Finished);
  run_keeper(0);
  auto ops = main()->operations();
  // The list also covers the three loads above, so a cookie read started by one of them would
  // raise the count beyond 1.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "cookies_for_url"), 1);
}

}  // namespace
}  // namespace pelu::shell
