/*
 * Gives each connect error the fixed code that the connect page receives and the log shows. The
 * switch has no default, and a value outside the listed cases falls through to "invalid", so the
 * result is never empty.
 */
#include "pelu/shell/connect/connect_error.h"

namespace pelu::shell {

std::string_view connect_error_code(ConnectError e) {
  switch (e) {
    case ConnectError::Empty:
      return "empty";
    case ConnectError::Invalid:
      return "invalid";
    case ConnectError::NotHttps:
      return "not_https";
    case ConnectError::Unreachable:
      return "unreachable";
    case ConnectError::Certificate:
      return "certificate";
    case ConnectError::Timeout:
      return "timeout";
    case ConnectError::NotPelu:
      return "not_pelu";
    case ConnectError::RecordingActive:
      return "recording_active";
    case ConnectError::Managed:
      return "managed";
    case ConnectError::StoreFailed:
      return "store_failed";
  }
  return "invalid";
}

}  // namespace pelu::shell
