#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {

SimMac::SimMac() {
  AudioObjectID output = coreaudio_.add_device("SimOutput", 48000, 0);
  coreaudio_.set_device_format(output, 48000, 0, 2);
  AudioObjectID input = coreaudio_.add_device("SimInput", 48000, 1);
  coreaudio_.set_device_format(input, 48000, 1, 0);
  coreaudio_.set_default_output_device(output);
  coreaudio_.set_default_input_device(input);
}

void add_control_ops(ControlOps& ops, SimMac& mac) {
  add_audio_ops(ops, mac.coreaudio());
  add_mic_ops(ops, mac.coreaudio(), mac.avfoundation());
  add_os_ops(ops, mac.os_version());
  add_activities_ops(ops, mac.activities());
  add_glass_ops(ops, mac.window_effects());
  add_keys_ops(ops, mac.keyboard());
}

}  // namespace pelu::platform::sim
