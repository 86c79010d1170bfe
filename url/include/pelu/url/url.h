#pragma once
// An absolute URL with the operations the shell needs: parts, origin, joining.
//
// `parse` reads a URL as browsers read it (the WHATWG URL standard): leading and
// trailing control characters and spaces are dropped, tabs and newlines removed,
// backslashes in http(s) URLs read as slashes, characters that need it
// percent-encoded, dot segments removed; hosts and ports that browsers refuse are
// refused, ports above 65535 included. The scheme and the host are lower-cased
// (international names in their ASCII form, IPv6 addresses in brackets, IPv4
// addresses in dotted decimal), a default port is dropped, and http(s) URLs
// without a path get the path "/". Values are immutable and may be used from any
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelu {

class Url {
 public:
  // Parses an absolute URL as a browser does; the error is the parser's English
  // message. For everything a page hands over (links, navigations, new windows).
  static std::expected<Url, std::string> parse(std::string_view text);

  // The strict reading for addresses a person or an administrator writes: the text
  // must already be a well-formed URL (no white space, no characters that need
  // percent-encoding, no backslashes, "//" before the host), and the path, query
  // and fragment stay exactly as written (no dot segments removed). The host and
  // the port are read as `parse` reads them, so an origin means the same in both.
  static std::expected<Url, std::string> parse_strict(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // Empty when the URL has none; an IPv6 address keeps its brackets ("[::1]").
  const std::string& host() const { return host_; }
  bool has_host() const { return !host_.empty(); }
  // True when the host is an IPv4 or IPv6 address rather than a name.
  bool host_is_ip_address() const;
  std::optional<std::uint16_t> port() const { return port_; }  // none when default or absent
  // The explicit port, or the scheme's default port (none for unknown schemes).
  std::optional<std::uint16_t> port_or_known_default() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // The whole URL as text ("https://praxis.example/").
  const std::string& str() const { return text_; }

  // Resolves a reference (absolute or relative) against this URL, as a browser
  // resolves a link on a page at this address.
  std::expected<Url, std::string> join(std::string_view reference) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  struct Builder;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string username_;
  std::string password_;
};

// The default port of http, https, ws and wss; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// scheme "://" host [":" port when not the scheme's default]; no trailing slash.
// Parses back to the same origin ("https://[::1]:8443").
std::string origin_text(const Url& url);

// True when scheme, host and port are equal, a missing port counting as the
// scheme's default port.
bool same_origin(const Url& a, const Url& b);

// False when the text does not parse as a URL, else same_origin.
bool same_origin_as_text(const Url& url, std::string_view text);

}  // namespace pelu
