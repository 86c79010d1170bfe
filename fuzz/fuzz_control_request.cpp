// Feeds arbitrary lines to the simulated Mac's control ops, as the control socket
// does: every line gets a reply that can be written, and nothing ends the program.
#include <cstdint>
#include <string>

#include "pelu/platform/sim/sim_mac.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* mac = new pelu::platform::sim::SimMac;
  static auto* ops = [] {
    auto* o = new pelu::platform::sim::ControlOps;
    pelu::platform::sim::add_control_ops(*o, *mac);
    return o;
  }();
  std::string line(reinterpret_cast<const char*>(data), size);
  using pelu::platform::sim::ControlOps;
  using pelu::platform::sim::ControlRequest;
  auto request = ControlRequest::parse(line);
  auto reply = request ? ops->handle(*request) : ControlOps::error_reply(request.error());
  if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) __builtin_trap();
  if (reply["ok"] == false && !reply["error"].is_string()) __builtin_trap();
  std::string text = ControlOps::reply_line(reply);
  if (text.find('\n') != std::string::npos) __builtin_trap();
  // The world stays small: what a line added is taken away again.
  for (const auto& p : mac->coreaudio().processes())
    mac->coreaudio().remove_process_with_pid(p.spec.pid);
  mac->coreaudio().clear_failures();
  return 0;
}
