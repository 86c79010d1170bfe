#pragma once
// The framework's one error type: a code that callers branch on and an English
// message for logs. Callers never compare messages.

#include <fmt/format.h>

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace pelu::fw {

enum class ErrorCode {
  WindowDestroyed,  // the window was destroyed (or never finished building)
  NotMainThread,    // a main-thread-only operation was called on another thread
  LabelTaken,       // a window or tray icon with this label or id already exists
  TimedOut,         // the main thread did not answer in time; the work may still run later
  AppGone,          // the application has stopped; the work was dropped unrun
  InvalidArgument,  // the caller passed something the operation refuses
  Failed,           // the platform refused or failed the operation
};

// The stable snake_case name of a code: "window_destroyed", "timed_out" …
std::string_view error_code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::Failed;
  std::string message;

  bool operator==(ErrorCode c) const { return code == c; }
};

// The errors every runtime gives for the common cases, with their messages.
Error window_destroyed_error();
Error not_main_thread_error(std::string_view what);
Error timed_out_error();
Error app_gone_error();

// "code: message", for test failure output.
inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << error_code_name(e.code) << ": " << e.message;
}

template <class T>
using Result = std::expected<T, Error>;

}  // namespace pelu::fw

// "{}" of an Error is its message.
template <>
struct fmt::formatter<pelu::fw::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const pelu::fw::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
