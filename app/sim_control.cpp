#include "sim_control.h"

#include <chrono>
#include <cstdlib>

namespace pelu::app {

namespace {
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}
}  // namespace

SimSettings SimSettings::from_environment() {
  return SimSettings{env("PELU_SIM_SCENARIO"), env("PELU_SIM_CONTROL")};
}

std::expected<std::unique_ptr<SimControl>, std::string> SimControl::start(
    const SimSettings& settings, const platform::sim::ControlOps& ops) {
  std::unique_ptr<SimControl> control(new SimControl);
  if (settings.scenario_file) {
    auto scenario = platform::sim::load_scenario(*settings.scenario_file, ops);
    if (!scenario) return std::unexpected("PELU_SIM_SCENARIO: " + scenario.error());
    if (auto applied = platform::sim::apply_now(*scenario); !applied) {
      return std::unexpected("PELU_SIM_SCENARIO: " + applied.error());
    }
    control->scenario_ = std::move(*scenario);
  }
  if (settings.control_socket) {
    auto server = platform::sim::ControlServer::start(*settings.control_socket, ops);
    if (!server) return std::unexpected("PELU_SIM_CONTROL: " + server.error());
    control->server_ = std::move(*server);
  }
  if (control->scenario_) {
    control->player_ = std::make_unique<platform::sim::ScenarioPlayer>(
        *control->scenario_, std::chrono::steady_clock::now());
  }
  return control;
}

SimControl::~SimControl() {
  // The timed entries stop before the socket, so that nothing is applied after
  // the socket file is gone.
  player_.reset();
  server_.reset();
}

}  // namespace pelu::app
