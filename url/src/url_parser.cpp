/*
 * Reads a URL, alone or against a base, into a UrlRecord and writes records back as text.
 * parse_url cleans the input and gives it to a Parser, whose run loop feeds one character at a
 * time to dispatch, where the current state decides what it means. The states share a position, a
 * text buffer and the record being built. A state that meets a character meant for its successor
 * steps the position back, so the successor sees it again. The end of the text is passed in like a
 * character, which lets the last part be finished.
 */
#include "url_parser.h"

#include "pelu/base/utf8.h"
#include "url_host.h"
#include "url_percent.h"

namespace pelu::url_detail {
namespace {

using Failure = std::unexpected<std::string>;

// Takes an int because the parser also passes its end marker, -1, which must not count as a
// letter.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Accepts '|' as well as ':' after the letter. The path code rewrites "C|" to "C:" when it is
// stored as the first segment, so the stricter test below is enough for stored paths.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter pair must be a whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
// An escaped dot counts as a dot in either case, so "%2E" cannot be used to keep a dot segment in
// the path.
bool is_single_dot(std::string_view s) { return s == "." || lower_ascii(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
std::string cleaned_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Converted last, so the bytes of a character that had a newline in between are joined before
  // they are read as UTF-8.
  return utf8_lossy(out);
}

// What the parser expects at the current position. A state may hand its character on to another
// one, so several states can see the same character.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Good for one run: position, buffer and flags are not reset. The base may be null, is not owned
// and must live until run has returned.
class Parser {
 public:
  Parser(std::string input, const UrlRecord* base) : in_(std::move(input)), base_(base) {}

  std::expected<UrlRecord, std::string> run() {
    // The pointer may step one before the start ("reprocess from the beginning").
    for (p_ = 0; p_ <= static_cast<std::ptrdiff_t>(in_.size()); ++p_) {
      // The loop goes one step past the last character, where at gives the end marker. A state
      // that steps back there passes the end on to its successor.
      const int c = at(p_);
      auto step = dispatch(c);
      if (!step) return Failure(step.error());
    }
    return url_;
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(in_.size())) return kEof;
    // Without the cast a byte of 0x80 or more could be negative, and 0xFF would look like the end
    // marker.
    return static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]);
  }
  std::string_view remaining() const {  // after the current character
    // At the end marker p_ + 1 is past the size, so the result is empty instead of an out-of-range
    // substr.
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next <= in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  std::string_view from_here() const {
    const auto here = static_cast<std::size_t>(p_);
    return here <= in_.size() ? std::string_view(in_).substr(here) : std::string_view();
  }
  // Depends on the scheme stored so far, so the answer is false until a state has set url_.scheme.
  bool special() const { return is_special_scheme(url_.scheme); }
  bool slash_like(int c) const { return c == '/' || (special() && c == '\\'); }

  // A '?' starts the query, a '#' the fragment; false for any other character.
  bool query_or_fragment_starts(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
      return true;
    }
    return false;
  }
  void copy_authority(const UrlRecord& from) {
    url_.username = from.username;
    url_.password = from.password;
    url_.host = from.host;
    url_.port = from.port;
  }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path[0]))
      return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // Handles one character. Since run adds one to p_ after each call, --p_ means that the next
  // state gets the same character, and ++p_ skips one. An error ends the whole parse.
  std::expected<void, std::string> dispatch(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer_ += lower(c);
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        return {};
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(c);
        } else if (c == ':') {
          url_.scheme = buffer_;
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            // With no slash after the colon the rest is one opaque text, as in "mailto:a@b", and
            // is not split into segments.
            url_.opaque_path = "";
            state_ = State::OpaquePath;
          }
        } else {
          // No scheme after all, as in "foo/bar". The collected letters are dropped and reading
          // starts again, since run raises -1 to 0.
          buffer_.clear();
          state_ = State::NoScheme;
          p_ = -1;
        }
        return {};
      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so it accepts nothing but
        // a fragment.
        if (!base_ || (base_->opaque_path && c != '#'))
          return Failure(std::string("relative URL without a base"));
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (base_->scheme != "file") {
          state_ = State::Relative;
          --p_;
        } else {
          state_ = State::File;
          --p_;
        }
        return {};
      case State::SpecialRelativeOrAuthority:
        // Two slashes start a new authority. Anything else after the same scheme is relative to
        // the base.
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return {};
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return {};
      case State::Relative:
        // Must come before slash_like, which asks for the scheme to decide about a backslash.
        url_.scheme = base_->scheme;
        if (slash_like(c)) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority(*base_);
          // Starts from the base and cuts back as needed: "" and "#f" keep path and query, "?q"
          // replaces the query, and "c" against "/a/b" drops "b" and the query, which gives
          // "/a/c".
          url_.path = base_->path;
          url_.query = base_->query;
          if (!query_or_fragment_starts(c) && c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
          }
        }
        return {};
      case State::RelativeSlash:
        // A second slash means a new host, as in "//b/x". With one slash the base's authority
        // stays and the path starts out empty.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority(*base_);
          state_ = State::Path;
          --p_;
        }
        return {};
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
          ++p_;
        else
          --p_;
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return {};
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (!query_or_fragment_starts(c) && c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_here()))
              shorten_path();
            else
              url_.path.clear();
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        return {};
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_here()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::Path;
          --p_;
        }
        return {};
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            state_ = State::Path;  // the buffer becomes the first path segment
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
          } else {
            auto h = parse_host(buffer_, true);
            if (!h) return Failure(h.error());
            // For file URLs "localhost" is the same as no host, so both are stored as the empty
            // host.
            url_.host = *h == "localhost" ? "" : *h;
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!query_or_fragment_starts(c) && c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        return {};
      case State::Path:
        return path(c);
      case State::OpaquePath:
        if (!query_or_fragment_starts(c) && c != kEof) {
          append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return {};
      case State::Query:
        if (c == '#' || c == kEof) {
          *url_.query += encoded(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          // The query is gathered first and encoded as a whole when '#' or the end is reached. The
          // set used depends on whether the scheme is special.
          buffer_.clear();
          if (c == '#') query_or_fragment_starts(c);
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};
      case State::Fragment:
        if (c != kEof)
          append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return {};
    }
    return {};
  }

  std::expected<void, std::string> authority(int c) {
    if (c == '@') {
      // The '@' met before was not the last one, so it belongs to the user info and goes back in
      // escaped form. In "a@b@c" the host is "c".
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // The first colon separates name and password and is dropped. Later ones are part of the
        // password, even after another '@'.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username,
                       static_cast<unsigned char>(b), EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return Failure(std::string("user info without a host"));
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  std::expected<void, std::string> host(int c) {
    // Inside brackets a colon is part of an IPv6 address and does not start the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Failure(std::string("empty host"));
      auto h = parse_host(buffer_, special());
      if (!h) return Failure(h.error());
      url_.host = *h;
      buffer_.clear();
      state_ = State::Port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      --p_;
      if (special() && buffer_.empty()) return Failure(std::string("empty host"));
      auto h = parse_host(buffer_, special());
      if (!h) return Failure(h.error());
      url_.host = *h;
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  // Digits only, at most 65535: a longer number is refused, never cut down to
  // 16 bits (which would turn one port into another).
  std::expected<void, std::string> port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (!buffer_.empty()) {
        // Leading zeros do not count towards the length: "00080" is 80, and "000" is kept as "0".
        std::size_t first = buffer_.find_first_not_of('0');
        std::string_view digits = first == std::string::npos
                                      ? std::string_view("0")
                                      : std::string_view(buffer_).substr(first);
        // The length is tested first, so stoul gets at most five digits and cannot throw for a
        // number that is too large.
        if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) {
          return Failure(std::string("port out of range"));
        }
        const auto value = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
        if (special_default_port(url_.scheme) == value)
          url_.port.reset();
        else
          url_.port = value;
        buffer_.clear();
      }
      state_ = State::PathStart;
      --p_;
    } else {
      return Failure(std::string("invalid port"));
    }
    return {};
  }

  // Collects one segment and stores it at a slash, '?', '#' or the end. Empty segments are kept:
  // "/a//b" has the segments "a", "" and "b".
  std::expected<void, std::string> path(int c) {
    if (c == kEof || slash_like(c) || c == '?' || c == '#') {
      const bool slash = slash_like(c);
      if (is_double_dot(buffer_)) {
        shorten_path();
        // Without a slash after it, ".." still names a directory, so an empty segment adds the
        // final slash: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot(buffer_) && !slash) {
        // In the same way "/a/." becomes "/a/". A "." with a slash after it matches none of the
        // branches and leaves nothing behind.
        url_.path.emplace_back();
      } else if (!is_single_dot(buffer_)) {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
          buffer_[1] = ':';
        url_.path.push_back(buffer_);
      }
      buffer_.clear();
      query_or_fragment_starts(c);
    } else {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
    }
    return {};
  }

  // Outside 0 to 255, so it cannot be mistaken for a byte of the input.
  static constexpr int kEof = -1;
  std::string in_;
  const UrlRecord* base_;
  UrlRecord url_;
  State state_ = State::SchemeStart;
  // Text of the part being read. A state empties it before it hands over, except for a drive
  // letter that passes from FileHost to Path.
  std::string buffer_;
  // Signed, because a restart sets it to -1.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

}  // namespace

// Compares exact lower-case names. The parser lowers the scheme while reading it; other callers
// must do so themselves.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" is special but has no port, so it gives nothing, as do unknown schemes.
std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<UrlRecord, std::string> parse_url(std::string_view input, const UrlRecord* base) {
  return Parser(cleaned_input(input), base).run();
}

std::string serialize_path(const UrlRecord& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  // The slash goes before a segment, so an empty last segment gives a final slash: "a" and ""
  // become "/a/", and no segments at all give "".
  for (const auto& segment : url.path) out += "/" + segment;
  return out;
}

std::string serialize(const UrlRecord& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Without a host, a path that starts with an empty segment would begin with "//" and be read
    // back as a host. The segments "" and "x" are written as "foo:/.//x", and the parser drops the
    // "." again.
    out += "/.";
  }
  out += serialize_path(url);
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace pelu::url_detail
