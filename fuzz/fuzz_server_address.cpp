// Feeds arbitrary text to the server address rules and the command-line reader.
#include <cstdint>
#include <string>

#include "pelu/shell/server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto normalized = pelu::shell::normalize_server_address(text);
  auto validated = pelu::shell::validate_server_url(text);
  if (normalized) {
    // A normalised address is an origin that the strict check accepts again.
    auto again = pelu::shell::validate_server_url(pelu::origin_text(normalized->server_url));
    if (!again) __builtin_trap();
  }
  if (validated && validated->server_url.path() != "/") __builtin_trap();
  (void)pelu::shell::cli_arg_value({"prog", text, "--server", text}, "--server");
  return 0;
}
