/*
 * Gives each error code a fixed text name and builds ready-made errors that pair a code with its
 * message.
 */
#include "pelu/framework/error.h"

namespace pelu::fw {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::WindowDestroyed:
      return "window_destroyed";
    case ErrorCode::NotMainThread:
      return "not_main_thread";
    case ErrorCode::LabelTaken:
      return "label_taken";
    case ErrorCode::TimedOut:
      return "timed_out";
    case ErrorCode::AppGone:
      return "app_gone";
    case ErrorCode::InvalidArgument:
      return "invalid_argument";
    case ErrorCode::Failed:
      return "failed";
  }
  // Reached only for a value that matches no case above; it then shares the name of Failed.
  return "failed";
}

Error window_destroyed_error() { return {ErrorCode::WindowDestroyed, "window destroyed"}; }

// The text in what becomes the start of the message, so it has to read well before "on the main
// thread".
Error not_main_thread_error(std::string_view what) {
  return {ErrorCode::NotMainThread, std::string(what) + " on the main thread"};
}

Error timed_out_error() { return {ErrorCode::TimedOut, "main thread did not answer in time"}; }

Error app_gone_error() { return {ErrorCode::AppGone, "the application has stopped"}; }

}  // namespace pelu::fw
