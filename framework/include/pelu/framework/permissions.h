#pragma once
// Which window may call which command.
//
// Local content (pages served from the program's local pages) is decided by the
// static grants; remote content by the run-time capabilities whose window label
// and URL pattern match. A command that neither allows is refused and never
// reaches the invoke handler.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::fw {

// The framework's default set of its own core commands, as a grant names it. It
// holds none of the application's commands.
inline constexpr std::string_view kCoreDefaultPermission = "core:default";

// A static grant for local content in one window (exact label).
struct StaticGrant {
  std::string identifier;
  std::string window;
  std::vector<std::string> permissions;  // "allow-<command with - for _>"
};

// A run-time capability for remote pages of the listed windows whose URL matches a
// pattern ("*" matches any run of characters).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

enum class ContentOrigin { Local, Remote };

// "allow-" + command with every "_" replaced by "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Glob match where "*" matches any run of characters (also none).
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Thread-safe: capabilities may be added at run time while pages call commands.
class Permissions {
 public:
  Permissions(std::vector<std::string> commands, std::vector<StaticGrant> grants);

  // The command names the application declares (each with its allow- and deny-
  // permission).
  bool knows(std::string_view command) const;

  // Fails when the identifier is taken or a permission is not one of the set.
  bool add_capability(Capability capability, std::string* error);

  bool allowed(std::string_view command, std::string_view window, ContentOrigin origin,
               std::string_view url) const;

 private:
  bool has_permission(std::string_view permission) const;

  std::vector<std::string> commands_;
  std::vector<StaticGrant> grants_;
  mutable std::mutex mutex_;  // guards capabilities_
  std::vector<Capability> capabilities_;
};

}  // namespace pelu::fw
