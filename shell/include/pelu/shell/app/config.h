#pragma once
// The program's built-in configuration: identity, version, the content security
// policy of the local pages, the local pages themselves, the default window icon,
// the page commands with their permissions and the static grants of the local
// windows.

#include <string_view>
#include <vector>

#include "pelu/base/app_identity.h"
#include "pelu/framework/definition.h"
#include "pelu/shell/build_version.h"

namespace pelu::shell {

inline constexpr std::string_view kProductName = "Pelu-Med";
inline constexpr std::string_view kVersion = PELU_BUILD_VERSION;  // "0.12.0"
inline constexpr std::string_view kDescription = "Pelu-Med desktop shell";
inline constexpr std::string_view kPackageName = "pelu-med-desktop";

// The base policy of every local page. The IPC of this framework runs over the
// engine's own transport, not over the network, so connect-src admits nothing.
inline constexpr std::string_view kContentSecurityPolicy = "default-src 'self'; connect-src 'none'";

// The 22 page commands, in the order in which the permission set lists them.
const std::vector<std::string>& page_commands();

// The static grants of the local windows, as capabilities/*.json gives them
// (packed at build time).
std::vector<fw::StaticGrant> static_grants();
std::vector<fw::StaticGrant> packed_static_grants();

// Fails when a grant names a permission that is neither the framework's default
// core set nor one of the page commands' permissions.
std::expected<void, std::string> check_static_grants(const std::vector<fw::StaticGrant>& grants);

// The packed local pages (generated at build time).
std::vector<fw::AssetEntry> local_asset_entries();

// The application's 32-pixel icon as 32 x 32 RGBA pixels (4,096 bytes).
std::vector<std::uint8_t> default_window_icon_rgba();

// Builds the whole configuration. Called once at start-up.
std::expected<fw::AppConfig, std::string> build_config();

}  // namespace pelu::shell
