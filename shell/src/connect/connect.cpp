/*
 * Lets the user switch the application to another server. spawn_desktop_connect decodes the page's
 * request and runs desktop_connect as a task of ConnectRuntime. That call resolves the address,
 * probes the server, stores its origin and restarts the application, since the active server is
 * not swapped in place. The outcome decides the reply: null when nothing changed, an error code on
 * failure, a held reply during a restart, and none after a cancel.
 */
#include "pelu/shell/connect/connect.h"

#include "pelu/log/log.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/connect/connect_runtime.h"
#include "pelu/shell/connect/connect_window.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTarget = "pelu_med_desktop_lib::connect";

bool recording_active(fw::App& app) {
  auto recording = app.try_state<RecordingState>();
  return recording && recording->is_active();
}

std::string host_or_unknown(const Url& url) { return url.has_host() ? url.host() : "?"; }

// A custom address keeps the specific error from its normalization. The built-in cloud address
// goes through validation as well, and any failure there becomes Invalid.
std::expected<Url, ConnectError> resolve_target(const ConnectTarget& target) {
  if (target.kind == ConnectTarget::Kind::Custom) {
    auto pair = normalize_server_address(target.address);
    if (!pair) return std::unexpected(pair.error());
    return pair->server_url;
  }
  auto pair = validate_server_url(kCloudServerUrl);
  if (!pair) return std::unexpected(ConnectError::Invalid);
  return pair->server_url;
}

// What the probe's answer says: the value of `onprem_mode`, or why the server is
// no Pelu-Med server.
std::expected<bool, ConnectError> read_answer(const ProbeResult& result) {
  switch (result.kind) {
    case ProbeResult::Kind::ClientFailed:
      return std::unexpected(ConnectError::Unreachable);
    case ProbeResult::Kind::RequestFailed:
    case ProbeResult::Kind::Cancelled:
      return std::unexpected(classify_probe_error(result.error));
    case ProbeResult::Kind::Answered:
      break;
  }
  // Redirects are not followed, so a redirect status lands here too.
  if (result.status < 200 || result.status > 299) return std::unexpected(ConnectError::NotPelu);
  // The status can be good and the body still fail to arrive, so this is classified as a
  // connection error and not as a wrong server.
  if (!result.body_ok) return std::unexpected(classify_probe_error(result.error));
  // Parsing with exceptions off yields a discarded value for bad JSON, which the next line tests
  // for.
  Json body = Json::parse(result.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::unexpected(ConnectError::NotPelu);
  auto it = body.find("onprem_mode");
  // The key must hold a real boolean: {"onprem_mode": false} is accepted and returns false, while
  // the text "false" gives NotPelu.
  if (it == body.end() || !it->is_boolean()) return std::unexpected(ConnectError::NotPelu);
  return it->get<bool>();
}

}  // namespace

// Checks the shape step by step, so the page learns which part is wrong. Keys that are not needed
// are ignored, including an address sent along with `cloud`.
std::expected<ConnectTarget, std::string> decode_connect_target(const Json& value) {
  if (!value.is_object())
    return std::unexpected(std::string("expected an object with the key `kind`"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string() || (*kind != "cloud" && *kind != "custom")) {
    return std::unexpected(std::string("unknown variant, expected `cloud` or `custom`"));
  }
  if (*kind == "cloud") return ConnectTarget{ConnectTarget::Kind::Cloud, {}};
  auto address = value.find("address");
  if (address == value.end()) return std::unexpected(std::string("missing field `address`"));
  if (!address->is_string()) return std::unexpected(std::string("`address` must be a text"));
  return ConnectTarget{ConnectTarget::Kind::Custom, address->get<std::string>()};
}

Json connect_error_reply(ConnectError error) {
  Json out = Json::object();
  serialize_code_field(out, connect_error_code(error));
  return out;
}

// The order of checks matters: refusals that need no network come first, and nothing is stored
// until the probe has passed. Cancelled is an outcome and not an error, so the caller can tell it
// from a failed check.
std::expected<ConnectOutcome, ConnectError> desktop_connect(
    fw::App& app, const ConnectTarget& target, const ProbeOptions& options,
    const std::shared_ptr<ProbeCancel>& cancel) {
  auto active = app.try_state<ActiveServer>();
  // A server from --server counts like a managed one.
  if (active && active->source != ServerSource::Stored)
    return std::unexpected(ConnectError::Managed);
  if (recording_active(app)) return std::unexpected(ConnectError::RecordingActive);
  auto server_url = resolve_target(target);
  if (!server_url) return std::unexpected(server_url.error());

  auto check = [&]() -> std::expected<bool, ConnectError> {
    auto probe_url = server_url->join(kProbePath);
    if (!probe_url) return std::unexpected(ConnectError::Invalid);
    ProbeResult result = send_probe(*probe_url, options, cancel);
    if (result.kind == ProbeResult::Kind::Cancelled)
      return std::unexpected(ConnectError::Unreachable);
    return read_answer(result);
  };
  auto onprem = check();
  // Tested before the probe's result, because a cancelled probe comes back from check as
  // Unreachable and would otherwise be reported as a failure.
  if (cancel && cancel->cancelled()) return ConnectOutcome::Cancelled;
  if (!onprem) {
    pelu::log::info(kTarget, "server check failed: {}", connect_error_code(onprem.error()));
    return std::unexpected(onprem.error());
  }
  pelu::log::info(kTarget, "server check passed: host {} onprem={}", host_or_unknown(*server_url),
                  *onprem ? "true" : "false");

  const std::string origin = origin_text(*server_url);
  // Choosing the server already in use needs no restart, so only the connect window is closed. On
  // a first choice there is no active server and this step is skipped.
  if (active && same_origin_as_text(active->server_url, origin)) {
    close_connect_window(app.handle());
    return ConnectOutcome::Unchanged;
  }
  // A recording may have started while the probe ran.
  if (recording_active(app)) return std::unexpected(ConnectError::RecordingActive);
  // Stored before the restart, so a failed write returns StoreFailed and leaves the program
  // running with its current server.
  if (auto stored = store_server_url(app, origin); !stored) {
    pelu::log::warn(kTarget, "storing the server failed: {}", stored.error());
    return std::unexpected(ConnectError::StoreFailed);
  }
  pelu::log::info(kTarget, "server chosen: host {}, restarting", host_or_unknown(*server_url));
  app.restart();
  return ConnectOutcome::Restarting;
}

// Without an active server `current` is null and `current_is_cloud` is false, so the page finds
// the same keys in both cases.
Json desktop_connect_info(fw::App& app) {
  Json out = Json::object();
  out["cloud"] = std::string(kCloudServerUrl);
  if (auto active = app.try_state<ActiveServer>()) {
    out["current"] = origin_text(active->server_url);
    out["current_is_cloud"] = same_origin_as_text(active->server_url, kCloudServerUrl);
  } else {
    out["current"] = nullptr;
    out["current_is_cloud"] = false;
  }
  return out;
}

// Bad arguments and a missing runtime are rejected at once; after that the task owns the reply,
// unless the spawn itself fails.
void spawn_desktop_connect(fw::Invocation& inv) {
  auto value = inv.json_arg("target");
  if (!value) return inv.responder.reject(Json(value.error()));
  auto target = decode_connect_target(*value);
  if (!target) return inv.responder.reject(Json(inv.arg_error("target", target.error())));
  auto runtime = inv.app->try_state<ConnectRuntime>();
  if (!runtime) return inv.responder.reject(Json("state not managed for ConnectRuntime"));
  // The task holds the application weakly, and strongly only while it works: the
  // runtime's stop phase waits for it, and it must never be the last owner.
  std::weak_ptr<fw::App> weak_app = inv.app;
  fw::Invocation task_inv = inv;
  // The copied invocation carries a strong pointer of its own, which would defeat the weak one.
  task_inv.app = nullptr;
  bool spawned =
      runtime->spawn([inv = std::move(task_inv), weak_app, target = *target](
                         ConnectRuntime& rt, const std::shared_ptr<ProbeCancel>& cancel) {
        auto app = weak_app.lock();
        if (!app) return;
        auto outcome = desktop_connect(*app, target, rt.probe_options(), cancel);
        // Released before replying, so the task holds no strong reference while it answers or
        // hands the responder over.
        app.reset();
        if (!outcome) return inv.responder.reject(connect_error_reply(outcome.error()));
        switch (*outcome) {
          case ConnectOutcome::Unchanged:
            inv.responder.resolve(nullptr);
            break;
          case ConnectOutcome::Restarting:
            // The runtime takes over the responder, so the page gets no reply from this task while
            // the restart is under way.
            rt.hold_until_exit(inv.responder);
            break;
          case ConnectOutcome::Cancelled:
            break;
        }
      });
  if (!spawned) inv.responder.reject(Json("the connect command cannot run now"));
}

}  // namespace pelu::shell
