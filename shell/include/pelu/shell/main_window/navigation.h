#pragma once
// Where the shell's web views may go, where their downloads land, and the one way
// to open a link outside the shell.
//
// The hooks run on the main thread (the framework calls them there);
// open_external_url and unique_download_path may be called from any thread.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "pelu/framework/app.h"
#include "pelu/url/url.h"

namespace pelu::shell {

// Microsoft's sign-in service, reached by the main window when the identity server
// delegates a sign-in to a Microsoft account. Compared entry by entry, exactly.
inline constexpr std::array<std::string_view, 8> MICROSOFT_SIGN_IN_HOSTS = {
    // account login
    "login.microsoftonline.com",
    "login.microsoft.com",
    "login.live.com",
    "login.windows.net",
    // static content of the sign-in pages
    "aadcdn.msauth.net",
    "aadcdn.msftauth.net",
    // seamless single sign-on
    "autologon.microsoftazuread-sso.com",
    // sign-ins overview
    "mysignins.microsoft.com",
};

// True for https, no explicit port and a host of MICROSOFT_SIGN_IN_HOSTS.
bool is_microsoft_sign_in_url(const Url& url);

// The main window stays on the server's and the identity server's origins and on
// Microsoft's sign-in hosts; everything else is refused and handed to
// open_external_url. A visit to the identity server marks a sign-in round trip for
// dictation when dictation runs.
fw::NavigationDecision main_navigation_policy(fw::App& app, const Url& server_url,
                                              const Url& auth_url, const Url& target);

// Frames inside the main window may load http, https and the engine's own
// about, data and blob URLs; any other scheme is refused with the warning that
// names it, and nothing opens.
fw::NavigationDecision main_frame_navigation_policy(const Url& target);

// Never opens a second window: the two origins load in the main window, anything
// else goes to open_external_url. A request without a user action is refused
// unless the main window's own document, a page of the server, made it.
fw::NavigationDecision main_new_window_policy(fw::App& app, const Url& server_url,
                                              const Url& auth_url,
                                              const fw::NewWindowRequest& request);

// The dictation windows show only the two origins; anything else is refused
// silently.
fw::NavigationDecision dictation_navigation_policy(const Url& server_url, const Url& auth_url,
                                                   const Url& target);

fw::NavigationDecision deny_new_window(const fw::NewWindowRequest& request);

// Requested: moves the destination to a free name in the Downloads folder (when
// one is known); when no free name can be found the download is refused (false)
// and the reason logged. Finished: logs the outcome.
bool handle_download(const std::optional<std::filesystem::path>& downloads_folder,
                     fw::DownloadEvent& event);

// The folder joined with the suggested path's file name ("download" when it has
// none), or, when that is taken, with "stem (n).ext" for the first free n from 2.
// A name longer than a file name may be (255 bytes, less the room the engine
// needs for its temporary name) is shortened at the end of its stem, keeping the
// number and the extension. Only "nothing there" counts as
// free; any other error of the file system ends the search with that error.
std::expected<std::filesystem::path, std::string> unique_download_path(
    const std::filesystem::path& folder, const std::filesystem::path& suggested);

// Hands https, http and mailto URLs to the system's opener; any other scheme is
// refused with a warning. Any thread.
void open_external_url(fw::App& app, const Url& url);

}  // namespace pelu::shell
