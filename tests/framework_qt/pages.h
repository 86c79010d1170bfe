#pragma once
// The local pages of the engine tests, packed as the program packs its own: each
// file Brotli-compressed, with the hashes of the inline scripts that the test
// admits and the style nonce placeholder written into the page.

#include <string>
#include <vector>

#include "pelu/framework/assets.h"

namespace pelu::fw::test {

// "'sha256-…'" of the text exactly as given.
std::string script_hash(const std::string& text);

// The entries stay valid for the whole process (the store only keeps views).
std::vector<AssetEntry> test_pages();

// The base policy of the test application (as the program's own: only 'self').
inline constexpr const char* kBaseCsp = "default-src 'self'; connect-src 'none'";

}  // namespace pelu::fw::test
