#pragma once
// The error codes of the connect command, shared with the connect page.

#include <string_view>

namespace pelu::shell {

enum class ConnectError {
  Empty,
  Invalid,
  NotHttps,
  Unreachable,
  Certificate,
  Timeout,
  NotPelu,
  RecordingActive,
  Managed,
  StoreFailed,
};

// The stable snake_case code: "empty", "invalid", "not_https" …
std::string_view connect_error_code(ConnectError e);

}  // namespace pelu::shell
