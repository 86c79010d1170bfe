/*
 * Looks up embedded assets by key, unpacks them with Brotli and prepares HTML pages for display.
 * Serving a page puts one nonce in two places, the page's placeholders and its content security
 * policy, and then writes that policy into the markup as a meta tag. Other types go out as
 * unpacked. A missing key and a failed unpacking both end as an empty optional.
 */
#include "pelu/framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "pelu/base/base64.h"

namespace pelu::fw {

// Linear search: the first entry wins if a key occurs twice. The pointer refers into entries_, so
// it is valid only while that list stays unchanged.
const AssetEntry* AssetStore::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.emplace_back(e.key);
  return out;
}

std::optional<std::string> AssetStore::bytes(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = e->brotli.data();
  std::size_t avail_in = e->brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // The whole input is supplied up front, so a request for more input means a truncated stream; it
  // ends the loop and fails below. A 40000-byte asset comes out as 16384, 16384 and 7232 bytes.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

const std::vector<std::string_view>* AssetStore::script_hashes(std::string_view key) const {
  const AssetEntry* e = find(key);
  return e ? &e->script_hashes : nullptr;
}

// Suffixes are case-sensitive, and only ".html" leads serve() to add a policy.
std::string mime_type_for(std::string_view key) {
  auto ends = [&](std::string_view s) { return key.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Hashes are appended as they are, so each must bring its own single quotes. The base must not
// contain script-src or style-src, because browsers ignore a directive that is repeated later in a
// policy.
std::string page_csp(std::string_view base, const std::vector<std::string_view>& script_hashes,
                     std::string_view nonce) {
  std::string csp(base);
  csp += "; script-src 'self'";
  for (auto h : script_hashes) {
    csp += ' ';
    csp += h;
  }
  csp += "; style-src 'self' 'nonce-";
  csp += nonce;
  csp += "'";
  return csp;
}

std::string make_nonce() {
  std::random_device rd;
  std::uint8_t bytes[16];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  return base64_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

namespace {

// Single quotes can stay, since the attribute is enclosed in double quotes.
std::string html_attr_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "&quot;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::optional<ServedAsset> AssetStore::serve(std::string_view key, std::string_view nonce) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  auto content = bytes(key);
  if (!content) return std::nullopt;
  ServedAsset out{std::move(*content), mime_type_for(key), {}};
  if (out.mime_type != "text/html") return out;
  out.csp = page_csp(csp_, e->script_hashes, nonce);
  replace_all(out.bytes, kNoncePlaceholder, nonce);
  // The policy has to come before every script, so it goes right after <head>.
  std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attr_escape(out.csp) + "\">";
  // Lowering works byte by byte and keeps the length, so positions found in the copy also fit
  // out.bytes.
  std::string lower = out.bytes;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The head's start tag, not <header>.
  std::size_t head = lower.find("<head");
  // For "<header>" the character at offset 5 is "e", so the search goes on; ">" or white space
  // there ends it.
  while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
         !std::isspace(static_cast<unsigned char>(lower[head + 5]))) {
    head = lower.find("<head", head + 5);
  }
  if (head != std::string::npos) {
    std::size_t end = lower.find('>', head);
    if (end != std::string::npos) {
      out.bytes.insert(end + 1, meta);
      return out;
    }
  }
  // Without a complete head tag the policy goes to the very start, still ahead of any script.
  out.bytes.insert(0, meta);
  return out;
}

}  // namespace pelu::fw
