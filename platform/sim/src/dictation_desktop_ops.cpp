// The "workspace.", "hitoolbox." and "trust." control ops: the activations and the
// reduce-motion setting, the keyboard's Fn-key preference, and the prompts for the
// insert permissions.

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

// Each alternative keeps its own JSON type, so the integer 1 and the boolean true stay distinct in
// the answer. A preference that is not set becomes null.
ControlJson pref_json(const std::optional<CFPropertyValue>& v) {
  if (!v) return nullptr;
  return std::visit([](const auto& x) { return ControlJson(x); }, *v);
}

}  // namespace

// The handlers keep a plain pointer, so the workspace must outlive the ops and their effects.
void add_workspace_ops(ControlOps& ops, SimWorkspace& workspace) {
  SimWorkspace* ws = &workspace;
  ops.add_service("workspace",
                  {
                      // Answers the frontmost application and every activation asked for, with its
                      // answer.
                      {"workspace.frontmost", without_fields([ws]() -> ControlReply {
                         auto front = ws->frontmostApplicationProcessIdentifier();
                         ControlJson activations = ControlJson::array();
                         for (const auto& [pid, ok] : ws->activations())
                           activations.push_back({{"pid", pid}, {"activated", ok}});
                         return ControlJson{
                             {"pid", front ? ControlJson(*front) : ControlJson(nullptr)},
                             {"activations", std::move(activations)}};
                       })},
                      // Field on (optional): the system's reduce-motion setting. Answers it.
                      {"workspace.reduce_motion",
                       [ws](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
                         ControlFields f(r);
                         // Left empty when the field is missing, which turns the op into a plain
                         // query; false is a value and switches the setting off.
                         auto on = f.optional_boolean("on");
                         if (auto e = f.error()) return std::unexpected(*e);
                         return [ws, on]() -> ControlReply {
                           if (on) ws->set_reduce_motion(*on);
                           // Asked of the workspace after the change, so the answer is the setting
                           // now in force.
                           return ControlJson{{"on", ws->accessibilityDisplayShouldReduceMotion()}};
                         };
                       }},
                  });
}

// The preferences must outlive the ops and their effects, which keep a pointer to them.
void add_hitoolbox_ops(ControlOps& ops, SimPreferences& preferences) {
  SimPreferences* prefs = &preferences;
  ops.add_service(
      "hitoolbox",
      {
          // Fields, each optional: value (AppleFnUsageType: an integer, a number, a
          // boolean or a string; null removes it), refuse_writes. Answers the value and
          // the counts of writes and synchronisations.
          {"hitoolbox.fn_usage",
           [prefs](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
             ControlFields f(r);
             // A null value and a missing one both leave the optional below empty, so this flag
             // keeps them apart. {"value": null} passes nullopt to set_value and removes the
             // preference, while {} only asks for it.
             const bool has_value = r.json().contains("value");
             std::optional<CFPropertyValue> value;
             if (const ControlJson* v = f.optional_value("value")) {
               // The kind of the JSON value decides which alternative is stored: 2 becomes a
               // 64-bit integer, 2.0 a double, true a boolean and "2" a string. Nothing is
               // converted between them, so a reader of the preference can be given any of these
               // types.
               if (v->is_number_integer())
                 value = v->get<std::int64_t>();
               else if (v->is_number_float())
                 value = v->get<double>();
               else if (v->is_boolean())
                 value = v->get<bool>();
               else if (v->is_string())
                 value = v->get<std::string>();
               else
                 f.fail("value must be a number, a boolean, a string or null");
             }
             auto refuse = f.optional_boolean("refuse_writes");
             if (auto e = f.error()) return std::unexpected(*e);
             return [prefs, has_value, value, refuse]() -> ControlReply {
               // The value is written before refuse_writes takes effect. A request with both
               // fields therefore sets its value under the old refusal setting, and the new one
               // holds from the next write on.
               if (has_value) prefs->set_value(kHIToolboxDomain, kAppleFnUsageType, value);
               if (refuse) prefs->set_refuse_writes(*refuse);
               // The value is read back from the preferences and not copied from the request, so
               // the answer shows what they really hold.
               return ControlJson{
                   {"value", pref_json(prefs->value(kHIToolboxDomain, kAppleFnUsageType))},
                   {"writes", prefs->writes()},
                   {"synchronizations", prefs->synchronizations()}};
             };
           }},
      });
}

void add_trust_ops(ControlOps& ops, SimAccessibilityPrompt& prompt) {
  SimAccessibilityPrompt* p = &prompt;
  // Only a query: it reads both records and changes neither.
  ops.add_service("trust", {
                               {"trust.prompts", without_fields([p]() -> ControlReply {
                                  return ControlJson{{"prompts", p->prompts()},
                                                     {"post_requests", p->post_requests()}};
                                })},
                           });
}

}  // namespace pelu::platform::sim
