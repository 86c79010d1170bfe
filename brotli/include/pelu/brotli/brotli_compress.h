#pragma once
// Brotli compression of a whole buffer as one stream, for the build-time packing of
// the local pages and for tests that build pages of their own.
#include <optional>
#include <string>
#include <string_view>

namespace pelu {

// None when the encoder fails. Quality 0 to 11.
std::optional<std::string> brotli_compress(std::string_view data, int quality = 11);

}  // namespace pelu
