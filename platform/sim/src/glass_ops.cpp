// The "glass." control ops: what the native windows received, and effects made to
// fail.

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

// The effects object is held by pointer and must outlive the ops and what they return.
void add_glass_ops(ControlOps& ops, SimWindowEffects& effects) {
  SimWindowEffects* fx = &effects;
  ops.add_service(
      "glass", {
                   {"glass.get", without_fields([fx]() -> ControlReply {
                      return ControlJson{{"windows", fx->records_json()}};
                    })},
                   {"glass.fail",
                    [fx](const ControlRequest& r) -> std::expected<ControlEffect, std::string> {
                      ControlFields f(r);
                      auto glass = f.optional_boolean("glass");
                      auto vibrancy = f.optional_boolean("vibrancy");
                      if (auto e = f.error()) return std::unexpected(*e);
                      // Tests whether the fields are present, not whether they are true. {"glass":
                      // false} passes and ends an earlier failure, while {} is refused in the
                      // check, before any effect exists.
                      if (!glass && !vibrancy)
                        return std::unexpected(std::string("glass.fail needs glass or vibrancy"));
                      return [fx, glass, vibrancy]() -> ControlReply {
                        // A field left out keeps its present setting, so glass and vibrancy can be
                        // made to fail one at a time.
                        if (glass) fx->set_glass_fails(*glass);
                        if (vibrancy) fx->set_vibrancy_fails(*vibrancy);
                        return ControlJson::object();
                      };
                    }},
               });
}

}  // namespace pelu::platform::sim
