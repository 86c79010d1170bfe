#pragma once
// The page command dispatcher and the error record of page commands.

#include <functional>
#include <string>
#include <string_view>

#include "pelu/base/json.h"
#include "pelu/framework/ipc.h"

namespace pelu::shell {

// The error reply of a page command.
struct CommandError {
  std::string code;  // one snake_case word
  std::string message;
};

// {"code": …, "message": …} in this order.
Json serialize_command_error(const CommandError& e);
// Writes the `code` member; the connect command's reply has nothing else.
void serialize_code_field(Json& out, std::string_view code);

// The one dispatcher of all page commands: true when the name is one of the
// application's commands (then the invocation is answered, now or later).
// Main thread.
bool invoke_handler(fw::Invocation& invocation);

// Whether the name is a command that the dispatcher handles.
bool is_command_name(std::string_view name);
// Whether the name is one of the 22 rows of the dispatcher's command table, built
// into this program or not yet.
bool in_command_table(std::string_view name);

// ProbeInfo: {"protocolVersion":1,"platform":"macos","appVersion":…}.
Json desktop_probe(const fw::App& app);
// Opens http(s) and mailto URLs through the system's opener.
std::expected<void, CommandError> desktop_open_external(fw::App& app, const std::string& url);

}  // namespace pelu::shell
