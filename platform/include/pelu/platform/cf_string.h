#pragma once
// Text between UTF-8 (the program's texts) and UTF-16 (CFString's code units).
//
// Thread safety: plain functions.

#include <string>
#include <string_view>

namespace pelu::platform {

// The text's UTF-16 code units; an invalid UTF-8 byte becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
// The code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);
// The number of UTF-16 code units of the text (characters above U+FFFF count two).
std::size_t utf16_length(std::string_view text);

}  // namespace pelu::platform
