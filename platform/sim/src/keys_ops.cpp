// The "keys." control ops: the user's keyboard (keys down and up, taps, auto-repeat),
// the HID state, the event taps, the privacy switches and what reached the focused
// element.

#include <utility>

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

// The key of a request: "key" as a name (key_code_for_name) or a key code.
std::optional<CGKeyCode> read_key(ControlFields& f) {
  // Each path that returns nullopt has called f.fail first. Callers rely on this: once f.error()
  // is empty they may dereference the key.
  const ControlJson* value = f.optional_value("key");
  if (!value) {
    f.fail("key is missing");
    return std::nullopt;
  }
  if (value->is_string()) {
    auto code = key_code_for_name(value->get<std::string>());
    if (!code) f.fail("key: unknown key name " + value->get<std::string>());
    return code;
  }
  // The range is tested on the 64-bit value, before the cast. CGKeyCode is an unsigned 16-bit
  // type, so -1 would otherwise become 65535. A boolean or a fraction such as 5.0 is no integer in
  // JSON terms and ends in the failure below.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= 127) {
    return static_cast<CGKeyCode>(value->get<std::int64_t>());
  }
  f.fail("key: expected a key name or a key code from 0 to 127");
  return std::nullopt;
}

ControlJson event_json(const SimKeyEvent& e) {
  // Whatever is neither key down nor key up is shown as "flags", the kind of event a modifier key
  // gives.
  const char* type = e.type == kCGEventKeyDown ? "down" : e.type == kCGEventKeyUp ? "up" : "flags";
  return ControlJson{{"type", type},     {"key", key_name_for_code(e.key)}, {"code", e.key},
                     {"flags", e.flags}, {"autorepeat", e.autorepeat},      {"posted", e.posted}};
}

using KeyAction = void (*)(SimKeyboard&, CGKeyCode);

// Builds the check shared by the ops that need nothing but a key. The action is a plain function
// pointer, so a lambda passed in must not capture anything; it gets the keyboard as an argument
// instead.
ControlCheck key_op(SimKeyboard* kb, KeyAction action) {
  return [kb, action](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
    ControlFields f(r);
    auto key = read_key(f);
    if (auto e = f.error()) return std::unexpected(*e);
    CGKeyCode code = *key;
    // The code is copied into the effect, since the request and its field reader may be gone when
    // it runs.
    return [kb, action, code]() -> ControlReply {
      action(*kb, code);
      return ControlJson::object();
    };
  };
}

}  // namespace

// Every handler keeps a pointer to the keyboard, which must outlive the ops and their effects.
void add_keys_ops(ControlOps& ops, SimKeyboard& keyboard) {
  SimKeyboard* kb = &keyboard;
  ops.add_service(
      "keys",
      {
          {"keys.down", key_op(kb, [](SimKeyboard& k, CGKeyCode c) { k.press(c); })},
          {"keys.up", key_op(kb, [](SimKeyboard& k, CGKeyCode c) { k.release(c); })},
          {"keys.tap", key_op(kb,
                              [](SimKeyboard& k, CGKeyCode c) {
                                // The press must come first: a release alone would not leave the
                                // down and up pair that makes a tap.
                                k.press(c);
                                k.release(c);
                              })},
          {"keys.repeat",
           [kb](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
             ControlFields f(r);
             auto key = read_key(f);
             // The range keeps the later cast to int within bounds. Without the field the key
             // repeats once.
             auto count = f.optional_integer("count", 1, 1000);
             if (auto e = f.error()) return std::unexpected(*e);
             CGKeyCode code = *key;
             int n = static_cast<int>(count.value_or(1));
             return [kb, code, n]() -> ControlReply {
               // Tested when the effect runs and not in the check, because a keys.down earlier in
               // a scenario has only been checked, not applied, while the file is loaded. A key
               // that is up cannot auto-repeat, so the op fails and sends nothing.
               if (!kb->CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, code)) {
                 return std::unexpected("keys.repeat: " + key_name_for_code(code) + " is not down");
               }
               kb->repeat(code, n);
               return ControlJson::object();
             };
           }},
          {"keys.state", without_fields([kb]() -> ControlReply {
             ControlJson down = ControlJson::array();
             // Names are given here, so the list can be compared with the names that keys.down
             // accepts.
             for (CGKeyCode k : kb->keys_down()) down.push_back(key_name_for_code(k));
             // Measured from key-down events only; a release or a change of flags does not count
             // as the last event here.
             double secs = kb->CGEventSourceSecondsSinceLastEventType(
                 kCGEventSourceStateHIDSystemState, kCGEventKeyDown);
             return ControlJson{
                 {"down", std::move(down)},
                 {"flags", kb->CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState)},
                 {"seconds_since_key_down", secs},
                 {"waiting_events", kb->waiting_events()}};
           })},
          {"keys.taps", without_fields([kb]() -> ControlReply {
             ControlJson taps = ControlJson::array();
             for (const auto& t : kb->taps()) {
               taps.push_back({{"id", t.id},
                               {"location", t.location},
                               {"mask", t.mask},
                               {"active_filter", t.options == kCGEventTapOptionDefault},
                               {"enabled", t.enabled},
                               {"valid", t.valid},
                               {"in_run_loop", t.in_run_loop},
                               {"disabled_by_timeout", t.disabled_by_timeout},
                               {"disabled_by_user_input", t.disabled_by_user_input},
                               {"swallowed", t.swallowed},
                               {"passed", t.passed}});
             }
             return ControlJson{{"taps", std::move(taps)}};
           })},
          {"keys.taps.disable",
           [kb](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
             ControlFields f(r);
             // A request without a reason acts as a timeout.
             auto reason = f.optional_string("reason").value_or("timeout");
             if (auto e = f.error()) return std::unexpected(*e);
             // Only two words pass, so the choice below can treat everything that is not "timeout"
             // as user input. The two types matter because macOS tells a tap callback which of
             // them switched it off.
             if (reason != "timeout" && reason != "user_input") {
               return std::unexpected(
                   std::string("reason: expected \"timeout\" or \"user_input\""));
             }
             CGEventType type = reason == "timeout" ? kCGEventTapDisabledByTimeout
                                                    : kCGEventTapDisabledByUserInput;
             return [kb, type]() -> ControlReply {
               kb->disable_taps(type);
               return ControlJson::object();
             };
           }},
          {"keys.access",
           [kb](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
             ControlFields f(r);
             auto accessibility = f.optional_boolean("accessibility");
             auto post_events = f.optional_boolean("post_events");
             if (auto e = f.error()) return std::unexpected(*e);
             return [kb, accessibility, post_events]() -> ControlReply {
               // A switch that is left out keeps its state, so a request without fields is a
               // query. Both answers are asked through the calls an application would use, after
               // the changes have been made.
               if (accessibility) kb->set_accessibility_trusted(*accessibility);
               if (post_events) kb->set_post_event_access(*post_events);
               return ControlJson{{"accessibility", kb->AXIsProcessTrusted()},
                                  {"post_events", kb->CGPreflightPostEventAccess()}};
             };
           }},
          {"keys.delivered", without_fields([kb]() -> ControlReply {
             ControlJson events = ControlJson::array();
             // The events keep the order in which the keyboard returns them, and event_json gives
             // them the same form as in keys.posted, so the two lists can be compared.
             for (const auto& e : kb->delivered()) events.push_back(event_json(e));
             return ControlJson{{"events", std::move(events)}};
           })},
          {"keys.posted", without_fields([kb]() -> ControlReply {
             ControlJson events = ControlJson::array();
             for (const auto& e : kb->posted()) events.push_back(event_json(e));
             // The dropped posts are only counted, apart from the list of events.
             return ControlJson{{"events", std::move(events)}, {"dropped", kb->dropped_posts()}};
           })},
          {"keys.hotkeys", without_fields([kb]() -> ControlReply {
             ControlJson keys = ControlJson::array();
             for (const auto& h : kb->hotkeys()) {
               keys.push_back({{"key", key_name_for_code(h.key)}, {"modifiers", h.modifiers}});
             }
             return ControlJson{{"hotkeys", std::move(keys)}};
           })},
      });
}

}  // namespace pelu::platform::sim
