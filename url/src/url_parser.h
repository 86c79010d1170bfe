#pragma once
// The URL parser that browsers use (the WHATWG URL standard's basic URL parser),
// without its setter modes: it strips leading and trailing control characters and
// spaces, drops tabs and newlines, reads backslashes as slashes in http(s) URLs,
// percent-encodes what needs it, removes dot segments and refuses hosts and ports
// that browsers refuse. Used by Url only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::url_detail {

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;         // serialised; none for URLs without authority
  std::optional<std::uint16_t> port;       // none when absent or the scheme's default
  std::vector<std::string> path;           // segments, unless the path is opaque
  std::optional<std::string> opaque_path;  // "mailto:x" and other URLs without hierarchy
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> special_default_port(std::string_view scheme);

// Parses `input` (UTF-8; invalid bytes count as U+FFFD), resolved against `base`
// when one is given. The error is a short English reason.
std::expected<UrlRecord, std::string> parse_url(std::string_view input, const UrlRecord* base);

// The path as it is written in the serialisation ("/a/b", or the opaque path).
std::string serialize_path(const UrlRecord& url);
std::string serialize(const UrlRecord& url);

}  // namespace pelu::url_detail
