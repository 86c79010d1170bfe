/*
 * Makes a login survive a restart of the app by giving the identity cookie the expiry of the SSO
 * session cookie. A detached thread reads the cookies through the main thread, decides on its own
 * thread what to keep, and stores the changed cookie through the main thread again. A failure is
 * logged and leaves the cookies as they were.
 */
#include "pelu/shell/main_window/login_cookie.h"

#include <system_error>
#include <thread>

#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::login_cookie";
// How long the keeper waits for the main thread to read or store cookies.
constexpr std::chrono::seconds kMainThreadWait{10};

}  // namespace

// Returns a cookie to store, or nothing if there is no identity cookie without an expiry or no
// running session. With the session ending at 18:00, a call at 12:00 yields a copy that expires at
// 18:00; a call at 18:00 yields nothing.
std::optional<fw::Cookie> kept_login_cookie(const std::vector<fw::Cookie>& cookies,
                                            std::chrono::system_clock::time_point now) {
  const fw::Cookie* identity = nullptr;
  for (const auto& c : cookies) {
    // A cookie that already has an expiry is passed over, so one kept earlier is not extended
    // here.
    if (c.name == kIdentityCookie && !c.value.empty() && !c.expires) {
      identity = &c;
      break;
    }
  }
  if (!identity) return std::nullopt;
  const fw::Cookie* session = nullptr;
  for (const auto& c : cookies) {
    if (c.name == kSessionCookie && c.expires && *c.expires > now) {
      session = &c;
      break;
    }
  }
  if (!session) return std::nullopt;
  // Copies the whole cookie so that its other attributes stay the same; only the expiry changes.
  fw::Cookie kept = *identity;
  kept.expires = session->expires;
  return kept;
}

void keep_login_cookie(const std::weak_ptr<fw::App>& weak_app, const Url& realm_url) {
  // The keeper runs on a thread of its own and holds the application only for the
  // length of each step; once the application stops, its waits end at once.
  auto app = weak_app.lock();
  if (!app) return;
  fw::WindowPtr main = app->get_window("main");
  if (!main) return;
  auto read = app->run_on_main_thread_wait<fw::Result<std::vector<fw::Cookie>>>(
      [main, realm_url] { return main->cookies_for_url(realm_url); }, kMainThreadWait);
  app.reset();
  // Joins two kinds of failure into one result: the main thread could not be reached in time, or
  // it ran but could not read the cookies.
  fw::Result<std::vector<fw::Cookie>> cookies =
      read ? std::move(*read) : std::unexpected(read.error());
  if (!cookies) {
    pelu::log::warn(kTarget, "login cookie: could not read cookies: {}", cookies.error());
    return;
  }
  auto kept = kept_login_cookie(*cookies, std::chrono::system_clock::now());
  if (!kept) return;
  // Locked again because the app may have stopped since the read.
  app = weak_app.lock();
  if (!app) return;
  auto stored = app->run_on_main_thread_wait<fw::Result<void>>(
      [main, cookie = *kept] { return main->set_cookie(cookie); }, kMainThreadWait);
  app.reset();
  fw::Result<void> result = stored ? *stored : std::unexpected(stored.error());
  if (!result) {
    pelu::log::warn(kTarget, "login cookie: could not store it: {}", result.error());
    return;
  }
  pelu::log::info(kTarget, "login cookie kept until the SSO session ends");
}

void start_login_cookie_keeper(const fw::AppHandle& app, const Url& realm_url) {
  try {
    // The thread is detached, so it gets a weak pointer and its own copy of the address and
    // depends on nothing in the caller.
    std::thread([weak = std::weak_ptr<fw::App>(app), realm_url] {
      audio_capture::set_current_thread_name(kKeeperThread);
      keep_login_cookie(weak, realm_url);
    }).detach();
  } catch (const std::system_error& e) {
    // Starting a thread can throw. Catching it here keeps the page load going, just without a kept
    // cookie.
    pelu::log::warn(kTarget, "login cookie: could not start the keeper: {}", e.what());
  }
}

}  // namespace pelu::shell
