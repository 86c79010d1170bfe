#pragma once
// UTF-8 checks: overlong forms, surrogates and values beyond U+10FFFF count as
// invalid.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelu {

// The length of the valid sequence that starts at s[i], or 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool utf8_valid(std::string_view s);

// The longest start of the text of at most max_bytes bytes that does not end
// inside a sequence; an invalid byte counts as a sequence of its own.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// The text with every invalid byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace pelu
