// The "workspace.", "hitoolbox." and "trust." control ops: the frontmost
// application and reduce-motion setting, the keyboard's Fn-key preference, and the
// insert permissions.

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

namespace {

ControlJson pref_json(const std::optional<CFPropertyValue>& v) {
  if (!v) return nullptr;
  return std::visit([](const auto& x) { return ControlJson(x); }, *v);
}

}  // namespace

void add_workspace_ops(ControlOps& ops, SimWorkspace& workspace) {
  SimWorkspace* ws = &workspace;
  ops.add_service("workspace", {
    // Fields, each optional: pid (the frontmost application; null for none),
    // running (a list of process ids that can be activated), refuse_activation.
    // Answers the frontmost pid and the activations made so far.
    {"workspace.frontmost", [ws](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
       ControlFields f(r);
       const bool has_pid = r.json().contains("pid");
       auto pid = f.optional_integer("pid", 1, std::numeric_limits<int>::max());
       auto refuse = f.optional_boolean("refuse_activation");
       std::vector<int> running;
       if (const ControlJson* list = f.optional_value("running")) {
         if (!list->is_array()) f.fail("running must be a list of process ids");
         else {
           for (const auto& p : *list) {
             if (!p.is_number_integer() || p.get<std::int64_t>() < 1 || p.get<std::int64_t>() > std::numeric_limits<int>::max()) {
               f.fail("running must be a list of process ids");
               break;
             }
             running.push_back(p.get<int>());
           }
         }
       }
       if (auto e = f.error()) return std::unexpected(*e);
       return [ws, has_pid, pid, refuse, running]() -> ControlReply {
         for (int p : running) ws->add_running(p);
         if (has_pid) ws->set_frontmost(pid ? std::optional<int>(static_cast<int>(*pid)) : std::nullopt);
         if (refuse) ws->set_refuse_activation(*refuse);
         auto front = ws->frontmostApplicationProcessIdentifier();
         return ControlJson{{"pid", front ? ControlJson(*front) : ControlJson(nullptr)},
                            {"activated", ws->activated()},
                            {"requests", ws->activation_requests()}};
       };
     }},
    // Field on (optional): the system's reduce-motion setting. Answers it.
    {"workspace.reduce_motion", [ws](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
       ControlFields f(r);
       auto on = f.optional_boolean("on");
       if (auto e = f.error()) return std::unexpected(*e);
       return [ws, on]() -> ControlReply {
         if (on) ws->set_reduce_motion(*on);
         return ControlJson{{"on", ws->accessibilityDisplayShouldReduceMotion()}};
       };
     }},
  });
}

void add_hitoolbox_ops(ControlOps& ops, SimPreferences& preferences) {
  SimPreferences* prefs = &preferences;
  ops.add_service("hitoolbox", {
    // Fields, each optional: value (AppleFnUsageType: an integer, a number, a
    // boolean or a string; null removes it), refuse_writes. Answers the value and
    // the counts of writes and synchronisations.
    {"hitoolbox.fn_usage", [prefs](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
       ControlFields f(r);
       const bool has_value = r.json().contains("value");
       std::optional<CFPropertyValue> value;
       if (const ControlJson* v = f.optional_value("value")) {
         if (v->is_number_integer()) value = v->get<std::int64_t>();
         else if (v->is_number_float()) value = v->get<double>();
         else if (v->is_boolean()) value = v->get<bool>();
         else if (v->is_string()) value = v->get<std::string>();
         else f.fail("value must be a number, a boolean, a string or null");
       }
       auto refuse = f.optional_boolean("refuse_writes");
       if (auto e = f.error()) return std::unexpected(*e);
       return [prefs, has_value, value, refuse]() -> ControlReply {
         if (has_value) prefs->set_value(kHIToolboxDomain, kAppleFnUsageType, value);
         if (refuse) prefs->set_refuse_writes(*refuse);
         return ControlJson{{"value", pref_json(prefs->value(kHIToolboxDomain, kAppleFnUsageType))},
                            {"writes", prefs->writes()},
                            {"synchronizations", prefs->synchronizations()}};
       };
     }},
  });
}

void add_trust_ops(ControlOps& ops, SimAccessibilityTrust& trust) {
  SimAccessibilityTrust* t = &trust;
  ops.add_service("trust", {
    // Fields, each optional: accessibility, post_events. Answers both and how
    // often the program asked with a prompt.
    {"trust.set", [t](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
       ControlFields f(r);
       auto ax = f.optional_boolean("accessibility");
       auto post = f.optional_boolean("post_events");
       if (auto e = f.error()) return std::unexpected(*e);
       return [t, ax, post]() -> ControlReply {
         if (ax) t->set_trusted(*ax);
         if (post) t->set_post_events(*post);
         return ControlJson{{"accessibility", t->AXIsProcessTrusted()},
                            {"post_events", t->CGPreflightPostEventAccess()},
                            {"prompts", t->prompts()},
                            {"post_requests", t->post_requests()}};
       };
     }},
  });
}

}  // namespace pelu::platform::sim
