#pragma once
// The run-time face of the simulated Mac in the program: the scenario file named
// by PELU_SIM_SCENARIO and the control socket named by PELU_SIM_CONTROL. Without
// the variables neither exists.
//
// Thread safety: made and destroyed on the main thread; the scenario's timed
// entries and the socket's requests run on their own threads.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "pelu/platform/sim/control_ops.h"
#include "pelu/platform/sim/control_server.h"
#include "pelu/platform/sim/scenario.h"

namespace pelu::app {

struct SimSettings {
  std::optional<std::string> scenario_file;   // PELU_SIM_SCENARIO
  std::optional<std::string> control_socket;  // PELU_SIM_CONTROL
  static SimSettings from_environment();
  bool any() const { return scenario_file || control_socket; }
};

class SimControl {
 public:
  // Loads and checks the scenario, applies its entries without a time, opens the
  // control socket and starts the clock of the timed entries. The error is the
  // message for standard error.
  static std::expected<std::unique_ptr<SimControl>, std::string> start(
      const SimSettings& settings, const platform::sim::ControlOps& ops);
  ~SimControl();

 private:
  SimControl() = default;
  std::optional<platform::sim::Scenario> scenario_;
  std::unique_ptr<platform::sim::ControlServer> server_;
  std::unique_ptr<platform::sim::ScenarioPlayer> player_;
};

}  // namespace pelu::app
