#pragma once
// The local pages that ship inside the program, and how they are served.
//
// Each file of the front-end folder is stored Brotli-compressed under its key ("/"
// + path). HTML pages carry the list of their inline scripts' hashes and a nonce
// placeholder on every style element; serving adds the content security policy
// with those hashes and a fresh nonce.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::fw {

// The attribute value that the asset packer writes into every style element.
inline constexpr std::string_view kNoncePlaceholder = "__PELU_STYLE_NONCE__";

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;         // the whole file as one Brotli stream
  std::vector<std::string_view> script_hashes;  // "'sha256-…'" for HTML pages
};

struct ServedAsset {
  std::string bytes;
  std::string mime_type;
  std::string csp;  // empty for files other than HTML pages
};

class AssetStore {
 public:
  AssetStore() = default;
  AssetStore(std::vector<AssetEntry> entries, std::string csp)
      : entries_(std::move(entries)), csp_(std::move(csp)) {}

  std::vector<std::string> keys() const;
  // The decompressed bytes of a key; none when it is not stored or does not
  // decompress.
  std::optional<std::string> bytes(std::string_view key) const;
  const std::vector<std::string_view>* script_hashes(std::string_view key) const;

  // Serves a key: HTML pages get the policy extended by their script hashes and the
  // nonce, the placeholder replaced by the nonce, and the policy as a meta element
  // at the start of the head (this engine cannot send response headers from a
  // custom scheme).
  std::optional<ServedAsset> serve(std::string_view key, std::string_view nonce) const;

  const std::string& base_csp() const { return csp_; }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::vector<AssetEntry> entries_;
  std::string csp_;
};

// The media type by file ending.
std::string mime_type_for(std::string_view key);

// The policy for one page: the base policy, script-src and style-src.
std::string page_csp(std::string_view base, const std::vector<std::string_view>& script_hashes,
                     std::string_view nonce);

// A fresh random nonce (base64 of 16 random bytes).
std::string make_nonce();

}  // namespace pelu::fw
