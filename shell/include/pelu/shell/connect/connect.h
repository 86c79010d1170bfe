#pragma once
// The connect command: checks the server that the user chose with the health
// probe, stores it and restarts the program onto it; and the connect page's
// information about the cloud server and the active one.

#include <expected>
#include <memory>
#include <string>

#include "pelu/base/json.h"
#include "pelu/framework/app.h"
#include "pelu/framework/ipc.h"
#include "pelu/shell/connect/connect_error.h"
#include "pelu/shell/server/health_probe.h"

namespace pelu::shell {

// The argument `target` of desktop_connect: {"kind":"cloud"} or
// {"kind":"custom","address":…}, the address exactly as typed.
struct ConnectTarget {
  enum class Kind { Cloud, Custom } kind = Kind::Cloud;
  std::string address;
};

// The error is the reason in words, for the framework's argument error.
std::expected<ConnectTarget, std::string> decode_connect_target(const Json& value);

enum class ConnectOutcome {
  Unchanged,   // the chosen server is the active one; the connect window closes
  Restarting,  // stored; the program restarts and the call gets no answer
  Cancelled,   // the runtime shut down while the probe ran; nothing changed
};

// The whole command. Blocks the calling thread while the probe runs, so it runs on
// the connect runtime, never on the main thread.
std::expected<ConnectOutcome, ConnectError> desktop_connect(
    fw::App& app, const ConnectTarget& target, const ProbeOptions& options,
    const std::shared_ptr<ProbeCancel>& cancel);

// The error reply: an object with the single key `code`.
Json connect_error_reply(ConnectError error);

// ConnectInfo: {"cloud":…, "current":… or null, "current_is_cloud":…}. Any thread.
Json desktop_connect_info(fw::App& app);

// The dispatcher's body of desktop_connect: reads `target` and spawns the command
// on the connect runtime. Main thread.
void spawn_desktop_connect(fw::Invocation& invocation);

}  // namespace pelu::shell
