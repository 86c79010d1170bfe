#pragma once
// The table of control ops: what the control socket and the scenario file can ask
// of the simulated Mac and of the program's test faces.
//
// Each op is handled in two steps. Its check reads and checks the request's fields
// and changes nothing; it returns the effect, which applies the request and may
// still fail on the state it meets (no process with that pid). A scenario file is
// checked whole before its first entry is applied; the socket checks and applies
// each request at once.
//
// Each service registers its ops as one table under its own prefix
// (add_service("audio", {...}) for "audio.process.add", "audio.live" and so on).
//
// Thread safety: add_service and the other members may be called from any thread;
// one mutex guards the table. Checks and effects run on the caller's thread, so
// they must be safe to run from any thread (the control thread, the scenario's
// thread, the main thread at start-up).

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pelu/platform/sim/control_request.h"

namespace pelu::platform::sim {

// The members of a successful reply besides "ok" (an object, possibly empty), or
// the error text.
using ControlReply = std::expected<ControlJson, std::string>;
using ControlEffect = std::function<ControlReply()>;
using ControlCheck =
    std::function<std::expected<ControlEffect, std::string>(const ControlRequest&)>;

struct ControlOpEntry {
  std::string name;  // the full op name, "audio.process.add"
  ControlCheck check;
};

// A check for an op that takes no fields: refuses any and returns `effect`.
ControlCheck without_fields(std::function<ControlReply()> effect);

class ControlOps {
 public:
  // Registers a service's ops. Every name must be the prefix itself or begin with
  // the prefix and a dot; a name registered twice is a programming error and aborts.
  void add_service(std::string_view prefix, std::vector<ControlOpEntry> table);

  // The op's check applied to the request; an unknown op is an error.
  std::expected<ControlEffect, std::string> check(const ControlRequest& request) const;
  // Checks and applies the request; the reply object ({"ok": true, ...} or
  // {"ok": false, "error": "..."}). Never throws.
  ControlJson handle(const ControlRequest& request) const;

  std::vector<std::string> names() const;

  static ControlJson ok_reply(const ControlJson& fields);
  static ControlJson error_reply(std::string_view error);
  // A reply as one line of text without the line break; text that is not UTF-8 is
  // replaced, so that a reply can always be written.
  static std::string reply_line(const ControlJson& reply);

 private:
  mutable std::mutex mutex_;  // guards ops_
  std::map<std::string, ControlCheck, std::less<>> ops_;
};

}  // namespace pelu::platform::sim
