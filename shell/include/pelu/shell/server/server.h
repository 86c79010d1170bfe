#pragma once
// What a valid server address is, how the identity server's origin follows from it,
// the settings store, and the choice of the server at start-up.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/shell/connect/connect_error.h"
#include "pelu/url/url.h"

namespace pelu::shell {

enum class ServerSource : std::uint8_t { Managed = 0, CommandLine = 1, Stored = 2 };
std::string_view server_source_name(ServerSource s);

// The chosen server of this run; registered once, never changed. Any thread.
struct ActiveServer {
  Url server_url;
  Url auth_url;
  ServerSource source;
};

struct ServerPair {
  Url server_url;
  Url auth_url;
};

// Built-in server origins.
inline constexpr std::string_view kCloudServerUrl = "https://cloud.pelu-med.example";
inline constexpr std::string_view kTestServerUrl = "https://test.pelu-med.example";

inline constexpr std::string_view kSettingsFile = "settings.json";

bool is_local_host(std::string_view host);

std::expected<ServerPair, ConnectError> normalize_server_address(std::string_view text);
std::expected<ServerPair, std::string> validate_server_url(std::string_view text);
std::string local_auth_origin();

// The one open settings store.
std::expected<std::shared_ptr<fw::SettingsStore>, std::string> settings_store_builder(fw::App& app);
std::expected<void, std::string> store_server_url(fw::App& app, std::string_view text);

// The option's value from the arguments (the program's own path first).
std::optional<std::string> cli_arg_value(const std::vector<std::string>& args,
                                         std::string_view name);
std::optional<std::string> cli_arg_value(fw::App& app, std::string_view name);

// The registered server; aborts when none is registered.
const ActiveServer& active_server(fw::App& app);

// Chooses the server of this run (managed preference, --server, stored value),
// registers ActiveServer and logs the start-up line. Returns whether a server was
// chosen; an error stops the start-up. When none was chosen, the connect window
// has been opened.
std::expected<bool, std::string> choose_server(const fw::AppHandle& app,
                                               const platform::ManagedPreferences& prefs);

// True for a boolean stored value; a missing value or one of another type counts as
// true.
bool stored_flag(fw::SettingsStore& store, const std::string& key);

}  // namespace pelu::shell
