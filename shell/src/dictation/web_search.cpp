/*
 * Builds the address of a web search from dictated text. The text is cut to a maximum number of
 * characters first and encoded afterwards, so the cut can't split an escape sequence.
 */
#include "pelu/shell/dictation/dictation_executor.h"

namespace pelu::dictation {

std::string_view search_engine_address(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::Google:
      return "https://www.google.com/search";
    case SearchEngine::Bing:
      return "https://www.bing.com/search";
    case SearchEngine::DuckDuckGo:
      return "https://duckduckgo.com/";
    case SearchEngine::Ecosia:
      return "https://www.ecosia.org/search";
  }
  return "https://www.google.com/search";
}

// Encodes byte by byte as form data: "a b&é" becomes "a+b%26%C3%A9".
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three output characters per byte.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Counts UTF-8 lead bytes and skips continuation bytes. For "éa" and a limit of 1 it stops at
// index 2 and returns the whole "é".
std::string_view first_scalars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string search_address(SearchEngine engine, std::string_view text) {
  std::string address(search_engine_address(engine));
  // Appends to an existing query if the engine's address already has one.
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += "q=";
  address += form_urlencode(first_scalars(text, kSearchQueryChars));
  return address;
}

}  // namespace pelu::dictation
