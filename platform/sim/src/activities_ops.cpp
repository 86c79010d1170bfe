// The "activities." control op: the system activities that the program holds.

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

void add_activities_ops(ControlOps& ops, SimActivities& activities) {
  SimActivities* model = &activities;
  ops.add_service("activities",
                  {
                      {"activities.list", without_fields([model]() -> ControlReply {
                         ControlJson live = ControlJson::array();
                         for (const auto& a : model->live()) {
                           live.push_back({{"id", a.id},
                                           {"options", a.options},
                                           {"reason", a.reason},
                                           {"idle_sleep_disabled",
                                            (a.options & NSActivityIdleSystemSleepDisabled) != 0}});
                         }
                         return ControlJson{{"live", std::move(live)},
                                            {"begun", model->begun()},
                                            {"ended", model->ended()},
                                            {"bad_ends", model->bad_ends()}};
                       })},
                  });
}

}  // namespace pelu::platform::sim
