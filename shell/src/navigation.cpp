#include "pelu/shell/navigation.h"

#include <string>
#include <system_error>

#include "pelu/log/log.h"
#include "pelu/shell/login_round_trip.h"
#include "pelu/util/utf8.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::navigation";

bool on_either_origin(const Url& server_url, const Url& auth_url, const Url& target) {
  return same_origin(target, server_url) || same_origin(target, auth_url);
}

// Nothing at all at the path, not even a dangling link.
bool is_free(const std::filesystem::path& p) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(p, ec);
  return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

bool is_microsoft_sign_in_url(const Url& url) {
  if (url.scheme() != "https" || url.port()) return false;
  for (std::string_view host : MICROSOFT_SIGN_IN_HOSTS) {
    if (url.host() == host) return true;
  }
  return false;
}

fw::NavigationDecision main_navigation_policy(fw::App& app, const Url& server_url,
                                              const Url& auth_url, const Url& target) {
  if (on_either_origin(server_url, auth_url, target) || is_microsoft_sign_in_url(target)) {
    if (same_origin(target, auth_url)) {
      if (auto trip = app.try_state<LoginRoundTrip>()) trip->mark();
    }
    return fw::NavigationDecision::Allow;
  }
  open_external_url(app, target);
  return fw::NavigationDecision::Refuse;
}

fw::NavigationDecision main_new_window_policy(fw::App& app, const Url& server_url,
                                              const Url& auth_url, const Url& target) {
  if (on_either_origin(server_url, auth_url, target)) {
    if (auto main = app.get_window("main")) (void)main->navigate(target);
  } else {
    open_external_url(app, target);
  }
  return fw::NavigationDecision::Refuse;
}

fw::NavigationDecision dictation_navigation_policy(const Url& server_url, const Url& auth_url,
                                                   const Url& target) {
  return on_either_origin(server_url, auth_url, target) ? fw::NavigationDecision::Allow
                                                        : fw::NavigationDecision::Refuse;
}

fw::NavigationDecision deny_new_window(const Url&) { return fw::NavigationDecision::Refuse; }

bool handle_download(const std::optional<std::filesystem::path>& downloads_folder,
                     fw::DownloadEvent& event) {
  if (event.kind == fw::DownloadEvent::Kind::Requested) {
    if (downloads_folder) event.destination = unique_download_path(*downloads_folder, event.destination);
    pelu::log::info(kTarget, "download requested");
  } else {
    pelu::log::info(kTarget, "download finished: success={}", event.success);
  }
  return true;
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::filesystem::path& suggested) {
  std::string name = suggested.filename().string();
  if (name.empty()) name = "download";
  if (auto first = folder / name; is_free(first)) return first;

  std::string stem = name;
  std::string extension_part;
  if (name != "..") {
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
      stem = name.substr(0, dot);
      extension_part = name.substr(dot);
    }
  }
  if (!utf8_valid(stem)) stem = "download";
  for (unsigned long n = 2;; ++n) {
    auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension_part);
    if (is_free(candidate)) return candidate;
  }
}

void open_external_url(fw::App& app, const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "https" || scheme == "http" || scheme == "mailto") {
    if (auto r = app.opener().open_url(url.str()); !r) {
      pelu::log::warn(kTarget, "could not open external {} URL: {}", scheme, r.error());
    }
    return;
  }
  pelu::log::warn(kTarget, "blocked navigation to {}: scheme", scheme);
}

}  // namespace pelu::shell
