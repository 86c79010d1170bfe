/*
 * Turns raw bytes into base64 text; the string_view overload only reinterprets its characters as
 * bytes and calls the span overload.
 */
#pragma once
// Standard base64 with padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelu {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pelu
