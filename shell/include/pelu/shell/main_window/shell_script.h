#pragma once
// The script that the shell's remote windows run at the start of every page load.
//
// On pages of the server's origin it defines the frozen page global
// `__PELU_DESKTOP__` ({protocolVersion, platform, appVersion, serverOrigin}; not
// writable, not configurable, not enumerable) and replaces `window.open`: the
// server's and the identity server's origins open through the page's own
// window.open (the new-window hook then keeps them in the shell), everything else
// goes to the command desktop_open_external and the call returns null. Pages of
// any other origin are left untouched.

#include <string>
#include <string_view>

#include "pelu/shell/server/server.h"

namespace pelu::shell {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kPlatformName = "macos";

std::string desktop_shell_script(const ServerPair& urls, std::string_view app_version);

}  // namespace pelu::shell
