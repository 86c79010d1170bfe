// Process entry and composition root: prepares the process (process_setup.cpp),
// then hands in the real runtime and the platform services and runs the shell.

#include <cstdio>
#include <memory>

#include "face_ops.h"
#include "pelu/app/process_setup.h"
#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/platform/sim/sim_mac.h"
#include "pelu/shell/app/run.h"
#include "sim_control.h"
#include "sim_hot_keys.h"

namespace {

int shell_main(int argc, char** argv) {
  // The platform objects are made before the runtime and so outlive it: the
  // managed states that use them (the capture backend, the recording state with
  // its keep-awake activity) are released in the runtime's stop phase, and
  // whatever the toolkit releases later can still reach them.
  pelu::platform::FileManagedPreferences prefs;
  // This platform has no macOS services: the simulated Mac stands in for them.
  pelu::platform::sim::SimMac mac;
  pelu::fw::qt::QtRuntime runtime(argc, argv);
  // Global shortcuts are hot keys of the simulated keyboard.
  runtime.set_hot_key_system(pelu::app::make_sim_hot_keys(mac.keyboard()));
  // Its control side: what a scenario file and the control socket may ask.
  pelu::platform::sim::ControlOps ops;
  pelu::platform::sim::add_control_ops(ops, mac);
  const auto sim_settings = pelu::app::SimSettings::from_environment();
  std::unique_ptr<pelu::app::SimControl> sim_control;
  if (sim_settings.any()) {
    // The test faces of the runtime join the simulated Mac's ops; with the
    // control socket, nothing is really opened.
    auto faces =
        runtime.enable_test_faces({.open_nothing = sim_settings.control_socket.has_value()});
    pelu::app::add_face_ops(ops, faces);
    auto started = pelu::app::SimControl::start(sim_settings, ops);
    if (!started) {
      std::fprintf(stderr, "error: %s\n", started.error().c_str());
      return 2;
    }
    sim_control = std::move(*started);
  }
  // The real-time driver runs the I/O cycles of the simulated audio devices.
  mac.coreaudio().start_realtime_driver();
  pelu::dictation::DictationPlatform dictation;
  dictation.coreaudio = &mac.coreaudio();
  dictation.avfoundation = &mac.avfoundation();
  dictation.trust = &mac.keyboard();
  dictation.cg_events = &mac.keyboard();
  dictation.accessibility = &mac.desktop().accessibility();
  dictation.pasteboard = &mac.desktop().pasteboard();
  dictation.secure_input = &mac.desktop().secure_input();
  pelu::shell::Platform platform{&runtime,
                                 &prefs,
                                 &mac.coreaudio(),
                                 &mac.os_version(),
                                 &mac.activities(),
                                 &mac.window_effects(),
                                 &mac.avfoundation(),
                                 dictation};
  platform.workspace = &mac.workspace();
  platform.preferences = &mac.preferences();
  platform.accessibility_trust = &mac.keyboard();
  platform.cg_events = &mac.keyboard();
  platform.accessibility_prompt = &mac.accessibility_prompt();
  int code = pelu::shell::run_app(platform);
  mac.coreaudio().stop_realtime_driver();
  sim_control.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  pelu::app::prepare_process();
  return shell_main(argc, argv);
}
