#include "pelu/shell/main_window/navigation.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "pelu/base/utf8.h"
#include "pelu/log/log.h"
#include "pelu/shell/main_window/login_round_trip.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::navigation";

bool on_either_origin(const Url& server_url, const Url& auth_url, const Url& target) {
  return same_origin(target, server_url) || same_origin(target, auth_url);
}

// The longest file name that Linux and macOS file systems take is 255 bytes; the
// engine writes a download under its final name with ".crdownload" appended
// until it completes, so a download name leaves room for that.
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(".crdownload").size();
// An "extension" longer than this is part of the name rather than a file type,
// and is shortened with the stem.
constexpr std::size_t kMaxExtensionBytes = 64;

enum class Entry { Free, Taken };

// Free only when the file system reports that nothing is there, not even a
// dangling link; any other failure (a name too long, a folder that cannot be
// searched) is an error, since retrying with another name would not help.
std::expected<Entry, std::error_code> probe(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return Entry::Taken;
  if (errno == ENOENT) return Entry::Free;
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// stem + suffix + extension part, within kMaxNameBytes: the stem is cut (never
// inside a UTF-8 sequence) so that the number and the extension stay.
std::string fitted_name(std::string_view stem, std::string_view suffix,
                        std::string_view extension_part) {
  if (stem.size() + suffix.size() + extension_part.size() <= kMaxNameBytes) {
    return std::string(stem).append(suffix).append(extension_part);
  }
  std::string base(stem);
  if (extension_part.size() > kMaxExtensionBytes) {
    base.append(extension_part);
    extension_part = {};
  }
  const std::size_t room = kMaxNameBytes - suffix.size() - extension_part.size();
  return std::string(utf8_prefix(base, room)).append(suffix).append(extension_part);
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

fw::NavigationDecision main_frame_navigation_policy(const Url& target) {
  const std::string& scheme = target.scheme();
  if (scheme == "https" || scheme == "http" || scheme == "about" || scheme == "data" ||
      scheme == "blob") {
    return fw::NavigationDecision::Allow;
  }
  pelu::log::warn(kTarget, "blocked navigation to {}: scheme", scheme);
  return fw::NavigationDecision::Refuse;
}

fw::NavigationDecision main_new_window_policy(fw::App& app, const Url& server_url,
                                              const Url& auth_url,
                                              const fw::NewWindowRequest& request) {
  // Without a user action only the server's own pages may open something, as a
  // browser's popup rule lets no other frame do it either.
  if (!request.user_gesture &&
      !(request.top_document && same_origin(*request.top_document, server_url))) {
    pelu::log::info(kTarget, "blocked new window: no user action");
    return fw::NavigationDecision::Refuse;
  }
  const Url& target = request.url;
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

fw::NavigationDecision deny_new_window(const fw::NewWindowRequest&) {
  return fw::NavigationDecision::Refuse;
}

bool handle_download(const std::optional<std::filesystem::path>& downloads_folder,
                     fw::DownloadEvent& event) {
  if (event.kind == fw::DownloadEvent::Kind::Requested) {
    if (downloads_folder) {
      auto path = unique_download_path(*downloads_folder, event.destination);
      if (!path) {
        pelu::log::warn(kTarget, "download refused: {}", path.error());
        return false;
      }
      event.destination = std::move(*path);
    }
    pelu::log::info(kTarget, "download requested");
  } else {
    pelu::log::info(kTarget, "download finished: success={}", event.success);
  }
  return true;
}

std::expected<std::filesystem::path, std::string> unique_download_path(
    const std::filesystem::path& folder, const std::filesystem::path& suggested) {
  std::string name = suggested.filename().string();
  if (name.empty()) name = "download";

  std::string stem = name;
  std::string extension_part;
  if (name != "..") {
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
      stem = name.substr(0, dot);
      extension_part = name.substr(dot);
    }
  }
  auto failed = [](const std::error_code& ec) {
    return std::unexpected("cannot check the download name: " + ec.message());
  };
  auto first = folder / fitted_name(stem, "", extension_part);
  auto entry = probe(first);
  if (!entry) return failed(entry.error());
  if (*entry == Entry::Free) return first;

  if (!utf8_valid(stem)) stem = "download";
  for (unsigned long n = 2;; ++n) {
    auto candidate = folder / fitted_name(stem, " (" + std::to_string(n) + ")", extension_part);
    entry = probe(candidate);
    if (!entry) return failed(entry.error());
    if (*entry == Entry::Free) return candidate;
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
