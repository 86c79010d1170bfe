#pragma once
// An absolute URL with the operations the shell needs: parts, origin, joining.
//
// Parsing follows the usual browser rules where they matter here: the scheme and
// the host are lower-cased, a default port is dropped, and http(s) URLs without a
// path get the path "/". Values are immutable and may be used from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelu {

class Url {
 public:
  // Parses an absolute URL; the error is the parser's English message.
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }  // empty when the URL has none
  bool has_host() const { return !host_.empty(); }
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

  // Resolves a reference (absolute or relative) against this URL.
  std::expected<Url, std::string> join(std::string_view reference) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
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
std::string origin_text(const Url& url);

// True when scheme, host and port are equal, a missing port counting as the
// scheme's default port.
bool same_origin(const Url& a, const Url& b);

// False when the text does not parse as a URL, else same_origin.
bool same_origin_as_text(const Url& url, std::string_view text);

}  // namespace pelu
