/*
 * Turns the host part of a URL into its canonical written form, or into an error message.
 * parse_host picks one of three readings: brackets lead to parse_ipv6, the host of a scheme that
 * is not special is checked and escaped but otherwise kept, and a special host is percent-decoded,
 * mapped by domain_to_ascii and, if its last label is a number, passed on to parse_ipv4. Domains
 * are mapped label by label, with Qt handling international names and a local Punycode decoder
 * checking labels already in ASCII form. Forbidden characters and numbers are looked for after
 * decoding and mapping, since either step can produce them.
 */
#include "url_host.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pelu/base/utf8.h"
#include "url_percent.h"

namespace pelu::url_detail {
namespace {

using Failure = std::unexpected<std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// '%' is not in this list, so an opaque host may carry percent escapes. Domains are held to the
// stricter test below.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain has been percent-decoded once by now, so a '%' still in it is refused: "a%2525b"
// decodes to "a%25b" and fails here.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The result has at least one part, which lets callers use back() unchecked: "" gives one empty
// part, and "a.b." gives "a", "b" and "". The parts are views into the argument, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// ---- IPv4 --------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal with a leading 0, hex after 0x.
// Values past 2^32 are capped there; they fail the range check of the caller.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // After the prefix is removed nothing may be left: "0x" skips the digit loop and reads as 0. A
  // lone "0" has one character, matches neither prefix and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Capping after each digit also keeps the next multiplication within 64 bits, however long the
  // text is: at most 2^32 * 16 + 15.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = hex_value(c);
    // A digit outside the radix makes the whole part invalid: "010" gives 8, while "09" gives
    // nothing because 9 is not octal.
    if (digit < 0 || digit >= radix || (radix == 10 && !is_digit(c))) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// A domain whose last label is a number is read as an IPv4 address (and refused
// when it is none): "foo.09" and "1.2.3.4.5" are refused, not taken as names.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is dropped before the last label is looked at, so "1.2.3.4." is judged by
  // "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Plain digits count even where ipv4_number would refuse them, as in "09". The call after this
  // line adds the hex forms such as "0x7f".
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Failure("invalid IPv4 address: more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Failure("invalid IPv4 address: bad number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Failure("invalid IPv4 address: part out of range");
  }
  // The last part has 5 - n bytes for n parts: below 2^32 for one part, 2^24 for two, 256 for
  // four. A value capped at 2^32 fails even the widest limit.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Failure("invalid IPv4 address: part out of range");
  std::uint64_t address = numbers.back();
  // Part i goes to byte 3 - i counted from the low end, so the first part is shifted by 24 bits.
  // The range checks above keep the parts from overlapping.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 --------------------------------------------------------------------

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const auto bad = [] { return Failure(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the piece that follows "::", if there was one. The "::" takes up one zero piece while
  // reading, and the rest of the gap is opened at the end.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  // A leading colon is valid only as half of "::". Piece 0 then stays zero and reading goes on at
  // piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    // The colon after a piece is consumed together with that piece, so a colon here is the second
    // of a "::". A second "::" is refused, as the length of each gap would be unclear.
    if (at(p) == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are taken. A fifth one is neither ':' nor '.' nor the end, so it is
    // refused further down.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex belong to a dotted IPv4 tail. Step back and read them again as
      // decimal.
      p -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad();
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return bad();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part)
            part = digit;
          else if (*part == 0)
            return bad();
          else
            part = *part * 10 + digit;
          if (*part > 255) return bad();
          ++p;
        }
        // Two decimal numbers share one piece, high byte first: 192 and 168 become 192 * 256 + 168
        // = 0xc0a8. The piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the very end is refused. In "1::" another colon follows, and the next
      // turn of the loop reads it as the "::".
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, which leaves zeros in the gap.
    // For "1::2" the 2 was stored at index 2 with compress = 2 and piece = 3, so one swap brings
    // it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 leaves out single zero pieces, and the strict comparison below keeps the first
  // of two equally long runs.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // At index 0 there is no such piece and both are written.
      out += i == 0 ? "::" : ":";
      // Goes to the last piece of the run, and the loop's own step then passes it.
      i += run_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (address[i] >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit whatever it is: 0x0db8 becomes "db8" and 0
      // becomes "0".
      if (nibble || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains -----------------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;

// Gives the bias for the next Punycode number from the size of the one just decoded, so that large
// steps expect more digits. The first delta is damped more strongly than later ones. points must
// not be zero.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Punycode (RFC 3492) of the part of a label after "xn--".
std::optional<std::u32string> punycode_decode(std::string_view in) {
  std::u32string out;
  // The text before the last '-' is copied as plain characters, and the rest encodes the
  // insertions. Without a '-', or with the last one at the very start, everything is read as
  // digits, and such a leading '-' is then refused.
  std::size_t b = in.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(in[j]) >= 0x80) return std::nullopt;
    out += static_cast<char32_t>(in[j]);
  }
  // Upper bound for i, w and n. Each check below comes before the arithmetic it guards, so nothing
  // wraps around in 32 bits.
  constexpr std::uint32_t kMax = 0x7FFFFFFF;
  std::uint32_t n = 128, i = 0, bias = 72;
  for (std::size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    // Reads one number of variable length, where a digit below the threshold t ends it. In
    // "bcher-kva" the digits 10, 21 and 0 give 10 + 21 * 35 = 745.
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const char c = in[pos++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<std::uint32_t>(c - '0') + 26;
      else if (c >= 'a' && c <= 'z')
        digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z')
        digit = static_cast<std::uint32_t>(c - 'A');
      else
        return std::nullopt;
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    // The number holds both the code point step and the position. With 745 and 6 points, n becomes
    // 128 + 124 = 252 (ü) and i becomes 1, which turns "bcher" into "bücher".
    n += i / points;
    i %= points;
    // Surrogates and values beyond the Unicode range are not characters, so they end the decoding
    // with a failure.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    // i is below points here, so it is at most the current length and a valid place to insert.
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// Bytes outside A-Z stay as they are, so UTF-8 sequences come through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && lower_ascii(label.substr(0, 4)) == "xn--";
}

// An ASCII label that starts with "xn--" must be the Punycode of a label that the
// international-name rules leave as it is.
bool valid_ace_label(std::string_view label) {
  // The label must already start with the four-character prefix. A bare "xn--" decodes to nothing
  // and is refused.
  auto decoded = punycode_decode(label.substr(4));
  if (!decoded || decoded->empty()) return false;
  const QString text = QString::fromUcs4(decoded->data(), static_cast<qsizetype>(decoded->size()));
  // Round trip through Qt: a label that mapping would change does not come back equal. Ignoring
  // the whitelist matters, as fromAce could otherwise leave the name in its ASCII form and the
  // comparison would fail.
  const QByteArray ace = QUrl::toAce(text);
  return !ace.isEmpty() && QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist) == text;
}

// Code points that international names drop (soft hyphen, variation selectors,
// zero-width space and the like).
bool ignored_in_names(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B ||
         c == 0x2060 || c == 0x2064 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0xE0100 && c <= 0xE01EF);
}

// 9 is the canonical combining class that Unicode gives to viramas.
bool is_virama(char32_t c) { return QChar::combiningClass(c) == 9; }

// Zero-width joiners are allowed only where a script needs them: after a virama,
// and the non-joiner also between two joining letters. Elsewhere they would make
// two names that look the same.
bool joiners_in_context(const std::u32string& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    // The virama before it is the one context that admits a joiner, so without it U+200D fails.
    // U+200C goes on to the test of its neighbours.
    if (c == 0x200D) return false;
    auto joining = [](char32_t x) { return QChar::joiningType(x); };
    // Transparent characters, such as combining marks, do not break a join, so the search for a
    // joining letter skips them on both sides.
    std::size_t j = i;
    while (j > 0 && joining(label[j - 1]) == QChar::Joining_Transparent) --j;
    const bool left = j > 0 && (joining(label[j - 1]) == QChar::Joining_Left ||
                                joining(label[j - 1]) == QChar::Joining_Dual);
    std::size_t k = i + 1;
    while (k < label.size() && joining(label[k]) == QChar::Joining_Transparent) ++k;
    const bool right = k < label.size() && (joining(label[k]) == QChar::Joining_Right ||
                                            joining(label[k]) == QChar::Joining_Dual);
    if (!left || !right) return false;
  }
  return true;
}

// Lower-cases the label and fails just for a bad "xn--" label. An empty label passes, so the dots
// in "a..b" are kept.
std::optional<std::string> ascii_label(std::string_view label) {
  std::string lower = lower_ascii(label);
  if (starts_with_ace_prefix(lower) && !valid_ace_label(lower)) return std::nullopt;
  return lower;
}

// The ASCII form of a label with characters beyond ASCII (mapping, then Punycode).
std::optional<std::string> ace_of(std::string_view label) {
  const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
  const QList<uint> ucs4 = text.toUcs4();
  std::u32string points;
  for (uint c : ucs4) {
    if (!ignored_in_names(c)) points += static_cast<char32_t>(c);
  }
  // Joiners are judged after the ignored characters are gone, so a dropped character cannot stand
  // between a joiner and its virama.
  if (!joiners_in_context(points)) return std::nullopt;
  // If only ASCII is left, for example "ab" with a soft hyphen inside, the label is treated like
  // one typed in ASCII. That covers a label of which nothing is left, and an "xn--" prefix that
  // was split by a dropped character.
  if (std::all_of(points.begin(), points.end(), [](char32_t c) { return c < 0x80; })) {
    return ascii_label(std::string(points.begin(), points.end()));
  }
  const QByteArray ace =
      QUrl::toAce(QString::fromUcs4(points.data(), static_cast<qsizetype>(points.size())));
  if (ace.isEmpty()) return std::nullopt;
  // A label that reads "xn--" once mapped must be Punycode already.
  if (QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist)
          .startsWith(QLatin1String("xn--"), Qt::CaseInsensitive)) {
    return std::nullopt;
  }
  std::string out;
  bool first = true;
  for (std::string_view part :
       split_dots(std::string_view(ace.constData(), static_cast<std::size_t>(ace.size())))) {
    auto checked = ascii_label(part);  // mapping can leave an "xn--" label of its own
    if (!checked) return std::nullopt;
    if (!first) out += '.';
    first = false;
    out += *checked;
  }
  return out;
}

// The full stops that international names also write as dots.
std::string unify_dots(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rest = s.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      out += '.';
      // Each of these stops is three bytes long. The loop's own step skips the third.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  const bool plain = is_ascii(domain);
  std::string text = plain ? std::string(domain) : unify_dots(domain);
  std::string out;
  bool first = true;
  // The labels are views into text, which has to stay unchanged during this loop.
  for (std::string_view label : split_dots(text)) {
    if (!first) out += '.';
    first = false;
    auto ace = is_ascii(label) ? ascii_label(label) : ace_of(label);
    if (!ace) return Failure(std::string("invalid international domain name"));
    out += *ace;
  }
  // Reached for empty input, and also when mapping removes everything, as with a host made of one
  // soft hyphen.
  if (out.empty()) return Failure(std::string("empty host"));
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    // A lone "[" fails this test, so the text has at least two characters when both brackets are
    // cut off.
    if (!input.ends_with(']')) return Failure(std::string("invalid IPv6 address"));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_char(static_cast<unsigned char>(c)))
        return Failure(std::string("invalid host character"));
    }
    return encoded(input, EncodeSet::C0Control);
  }
  // Decoding comes first so that escaped text is read like plain text: "ex%41mple" becomes
  // "exAmple" and then "example".
  const std::string domain = utf8_lossy(percent_decoded(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked after decoding and mapping, so an escaped delimiter is found too: "a%2Fb" has become
  // "a/b" and is refused.
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return Failure(std::string("invalid host character"));
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace pelu::url_detail
