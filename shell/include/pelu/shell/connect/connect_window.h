#pragma once
// The window in which the user chooses the server.

#include <expected>
#include <string>

#include "pelu/framework/app.h"

namespace pelu::shell {

inline constexpr const char* kConnectLabel = "connect";

// Brings the existing window forward, or builds it. Main thread.
std::expected<void, std::string> open_connect_window(const fw::AppHandle& app);
// Sends the window a close request when it exists. Any thread: the request is
// handed to the main thread and the caller does not wait.
void close_connect_window(const fw::AppHandle& app);

}  // namespace pelu::shell
