#pragma once
// The host of a URL read as browsers read it: IPv6 addresses in brackets, IPv4
// addresses in every form browsers accept (decimal, octal, hex, fewer than four
// parts), international domain names in their ASCII form, and for schemes without
// a host syntax of their own an opaque host. Used by the URL parser only.
#include <expected>
#include <string>
#include <string_view>

namespace pelu::url_detail {

// The serialised host ("[::1]", "127.0.0.1", "xn--bcher-kva.example"), or the
// reason it is refused. `special` is true for http, https, ws, wss, ftp and file.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace pelu::url_detail
