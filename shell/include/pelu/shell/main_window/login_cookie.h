#pragma once
// Keeps the identity server's login across restarts.
//
// The identity server sets its login cookie KEYCLOAK_IDENTITY without an expiry
// date, so the web view would drop it when the program ends. The keeper gives it
// the expiry date of the KEYCLOAK_SESSION cookie, which marks the end of the
// sign-in at the identity server. Neither the cookies' values nor their dates are
// ever logged.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/url/url.h"

namespace pelu::shell {

inline constexpr std::string_view kIdentityCookie = "KEYCLOAK_IDENTITY";
inline constexpr std::string_view kSessionCookie = "KEYCLOAK_SESSION";
inline constexpr std::string_view kRealmPath = "realms/pelu/";

// The copy of the identity cookie to store, or none when there is nothing to do:
// no identity cookie with a value and without an expiry date (one that already
// has a date stays as it is), or no session cookie that expires after `now`.
std::optional<fw::Cookie> kept_login_cookie(const std::vector<fw::Cookie>& cookies,
                                            std::chrono::system_clock::time_point now);

// One pass of the keeper for the realm URL: reads the main window's cookies and
// stores the kept copy. Runs on a thread of its own; the cookie operations are
// handed to the main thread and waited for. It holds the application weakly and
// only while it works, so it never keeps it beyond exit.
void keep_login_cookie(const std::weak_ptr<fw::App>& app, const Url& realm_url);

// The name of each keeper's thread: while one is alive, a pass may still keep.
inline constexpr std::string_view kKeeperThread = "pelu-login-keep";

// Starts keep_login_cookie on a new thread (kKeeperThread) that nobody waits for;
// the thread holds the application weakly.
void start_login_cookie_keeper(const fw::AppHandle& app, const Url& realm_url);

}  // namespace pelu::shell
