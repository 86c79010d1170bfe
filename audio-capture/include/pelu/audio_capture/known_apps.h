#pragma once
// The well-known applications and the built-in table that recognises them by
// the beginning of their bundle identifier.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelu::audio_capture {

enum class AppKind : std::uint8_t {
  Teams = 0,
  Zoom = 1,
  Webex = 2,
  Chrome = 3,
  Edge = 4,
  Safari = 5,
  Firefox = 6,
  Unknown = 255,
};

// "teams", "zoom", ... ; none for Unknown.
std::optional<std::string_view> app_kind_name(AppKind kind);

struct KnownApp {
  std::string_view prefix;  // bundle-identifier prefix; also the application group's key
  AppKind kind;
  std::string_view name;  // display name
};

// The rows in matching order: the first row whose prefix begins the identifier wins.
std::span<const KnownApp> known_apps();

// The matching row (byte-wise, case-sensitive prefix), or none.
const KnownApp* match_known_app(std::string_view bundle_id);

}  // namespace pelu::audio_capture
