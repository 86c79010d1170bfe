/*
 * Routes commands called by the web pages to their handlers. invoke_handler looks the name up in a
 * fixed table and runs the body, which reads its arguments from the invocation and replies through
 * its responder. Handlers with simple results are wrapped here, while audio, dictation and connect
 * supply bodies of their own. Errors reach the page as a plain text for a bad argument or as an
 * object with a code and a message.
 */
#include "pelu/shell/commands/commands.h"

#include <array>

#include "pelu/framework/app.h"
#include "pelu/shell/calls/call_prompt.h"
#include "pelu/shell/connect/connect.h"
#include "pelu/shell/connect/connect_window.h"
#include "pelu/shell/dictation/dictation_commands.h"
#include "pelu/shell/main_window/navigation.h"
#include "pelu/shell/recording/audio_commands.h"

namespace pelu::shell {

namespace {

using Body = void (*)(fw::Invocation&);

void answer(fw::Invocation& inv, const std::expected<Json, CommandError>& result) {
  if (result)
    inv.responder.resolve(*result);
  else
    inv.responder.reject(serialize_command_error(result.error()));
}

void run_probe(fw::Invocation& inv) { inv.responder.resolve(desktop_probe(*inv.app)); }

void run_connect_info(fw::Invocation& inv) {
  inv.responder.resolve(desktop_connect_info(*inv.app));
}

// Replies with null after the close request, so the page's call completes even though there is no
// value to return.
void run_connect_close(fw::Invocation& inv) {
  close_connect_window(inv.app);
  inv.responder.resolve(nullptr);
}

void run_open_external(fw::Invocation& inv) {
  auto url = inv.string_arg("url");
  if (!url) return inv.responder.reject(Json(url.error()));
  auto r = desktop_open_external(*inv.app, *url);
  if (!r) return answer(inv, std::unexpected(r.error()));
  inv.responder.resolve(nullptr);
}

void run_call_prompt(fw::Invocation& inv) {
  auto action = inv.string_arg("action");
  if (!action) return inv.responder.reject(Json(action.error()));
  desktop_call_prompt(inv.app, *action);
  inv.responder.resolve(nullptr);
}

// A command without a body is in the table but cannot be called, which is the difference between
// in_command_table and is_command_name.
struct Command {
  std::string_view name;
  Body body;  // none: not built into this program yet
};

// The command table. Names are matched by length first, then byte for byte.
const std::array<Command, 22>& commands() {
  // The count is part of the type here and in the return type, so both change when a command is
  // added.
  static const std::array<Command, 22> table = {{
      {"desktop_probe", run_probe},
      {"desktop_connect", spawn_desktop_connect},
      {"desktop_connect_info", run_connect_info},
      {"desktop_connect_close", run_connect_close},
      {"desktop_open_external", run_open_external},
      {"desktop_call_prompt", run_call_prompt},
      {"desktop_audio_capabilities", run_audio_capabilities},
      {"desktop_audio_list_sources", run_audio_list_sources},
      {"desktop_audio_start", run_audio_start},
      {"desktop_audio_stop", run_audio_stop},
      {"desktop_set_recording_active", run_set_recording_active},
      {"desktop_recording_listen", run_recording_listen},
      {"desktop_recording_muted", run_recording_muted},
      {"desktop_dictation_listen", run_dictation_listen},
      {"desktop_dictation_status", run_dictation_status},
      {"desktop_dictation_result", run_dictation_result},
      {"desktop_dictation_record", run_dictation_record},
      {"desktop_dictation_answer", run_dictation_answer},
      {"desktop_dictation_get_settings", run_dictation_get_settings},
      {"desktop_dictation_set_enabled", run_dictation_set_enabled},
      {"desktop_dictation_open_permission_settings", run_dictation_open_permission_settings},
      {"desktop_dictation_free_fn_key", run_dictation_free_fn_key},
  }};
  return table;
}

const Command* find_command(std::string_view name) {
  // These are the lengths of the shortest and longest names, desktop_probe with 13 and
  // desktop_dictation_open_permission_settings with 42. A new name outside this range is not found
  // until the bounds are widened.
  if (name.size() < 13 || name.size() > 42) return nullptr;
  for (const auto& c : commands()) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

Json serialize_command_error(const CommandError& e) {
  Json out = Json::object();
  serialize_code_field(out, e.code);
  out["message"] = e.message;
  return out;
}

// Shared with the connect command, whose error reply has a code but no message.
void serialize_code_field(Json& out, std::string_view code) { out["code"] = std::string(code); }

bool is_command_name(std::string_view name) {
  const Command* c = find_command(name);
  return c && c->body;
}

bool in_command_table(std::string_view name) { return find_command(name) != nullptr; }

bool invoke_handler(fw::Invocation& invocation) {
  const Command* c = find_command(invocation.command);
  // The bodies dereference the application without a test, so a call without one is turned away
  // here. On false nothing has been sent to the page, and the caller has to deal with the reply.
  if (!c || !c->body || !invocation.app) return false;
  c->body(invocation);
  return true;
}

Json desktop_probe(const fw::App& app) {
  Json out = Json::object();
  out["protocolVersion"] = 1u;
  out["platform"] = "macos";
  out["appVersion"] = app.package().version;
  return out;
}

std::expected<void, CommandError> desktop_open_external(fw::App& app, const std::string& text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(CommandError{"invalid_url", "not a URL"});
  const std::string& scheme = url->scheme();
  if (scheme == "https" || scheme == "http" || scheme == "mailto") {
    open_external_url(app, *url);
    return {};
  }
  return std::unexpected(
      CommandError{"scheme_not_allowed", "scheme " + scheme + " is not allowed"});
}

}  // namespace pelu::shell
