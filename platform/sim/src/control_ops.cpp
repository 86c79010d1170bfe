#include "pelu/platform/sim/control_ops.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace pelu::platform::sim {

ControlCheck without_fields(std::function<ControlReply()> effect) {
  return [effect = std::move(effect)](
             const ControlRequest& request) -> std::expected<ControlEffect, std::string> {
    ControlFields fields(request);
    if (auto e = fields.error()) return std::unexpected(*e);
    return effect;
  };
}

void ControlOps::add_service(std::string_view prefix, std::vector<ControlOpEntry> table) {
  std::lock_guard lock(mutex_);
  for (auto& entry : table) {
    const bool under = entry.name == prefix ||
                       (entry.name.size() > prefix.size() + 1 && entry.name.starts_with(prefix) &&
                        entry.name[prefix.size()] == '.');
    if (!under || !entry.check || ops_.contains(entry.name)) {
      std::fprintf(
          stderr,
          "fatal: control op `%s` of service `%.*s` is misnamed, empty or registered twice\n",
          entry.name.c_str(), int(prefix.size()), prefix.data());
      std::abort();
    }
    ops_.emplace(std::move(entry.name), std::move(entry.check));
  }
}

std::expected<ControlEffect, std::string> ControlOps::check(const ControlRequest& request) const {
  ControlCheck check;
  {
    std::lock_guard lock(mutex_);
    auto it = ops_.find(request.op());
    if (it == ops_.end()) return std::unexpected("unknown op `" + request.op() + "`");
    check = it->second;
  }
  return check(request);
}

ControlJson ControlOps::handle(const ControlRequest& request) const {
  try {
    auto effect = check(request);
    if (!effect) return error_reply(effect.error());
    auto reply = (*effect)();
    if (!reply) return error_reply(reply.error());
    return ok_reply(*reply);
  } catch (const std::exception& e) {
    // A handler that throws answers an error; the caller's thread goes on.
    return error_reply(std::string("internal error: ") + e.what());
  }
}

std::vector<std::string> ControlOps::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(ops_.size());
  for (const auto& [name, check] : ops_) out.push_back(name);
  return out;
}

ControlJson ControlOps::ok_reply(const ControlJson& fields) {
  ControlJson reply = {{"ok", true}};
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items())
      if (key != "ok") reply[key] = value;
  }
  return reply;
}

ControlJson ControlOps::error_reply(std::string_view error) {
  return ControlJson{{"ok", false}, {"error", std::string(error)}};
}

std::string ControlOps::reply_line(const ControlJson& reply) {
  return reply.dump(-1, ' ', false, ControlJson::error_handler_t::replace);
}

}  // namespace pelu::platform::sim
