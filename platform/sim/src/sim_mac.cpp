#include "pelu/platform/sim/sim_mac.h"

#include <algorithm>
#include <string>

namespace pelu::platform::sim {

namespace {

// The user's typing reaches the frontmost application's focused field: the text
// of a key-down that passed the event taps replaces the field's selection.
void type_into_frontmost(SimDesktop& desktop, const SimKeyEvent& event) {
  if (event.type != kCGEventKeyDown || event.posted) return;
  const std::string text = typed_text(event.key, event.flags);
  if (text.empty()) return;
  auto pid = desktop.frontmost();
  if (!pid) return;
  auto app = desktop.app(*pid);
  if (!app || !app->field) return;
  std::u16string value = app->field->value;
  const CFRange selection = app->field->selection;
  const auto start = static_cast<std::size_t>(std::min<std::int64_t>(
      std::max<std::int64_t>(selection.location, 0), static_cast<std::int64_t>(value.size())));
  const auto length = static_cast<std::size_t>(std::max<std::int64_t>(selection.length, 0));
  const std::u16string typed(text.begin(), text.end());  // typed_text gives ASCII only
  value.replace(start, length, typed);
  desktop.edit_field(*pid, value, CFRange{static_cast<std::int64_t>(start + typed.size()), 0});
}

}  // namespace

SimMac::SimMac() {
  // Every key event that passed the event taps, typed or posted by the program,
  // reaches the frontmost application: Command+V and Command+C paste and copy.
  keyboard_.set_receiver([this](const SimKeyEvent& event) {
    desktop_.key_arrived(event);
    type_into_frontmost(desktop_, event);
  });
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
  add_workspace_ops(ops, mac.workspace());
  add_hitoolbox_ops(ops, mac.preferences());
  add_trust_ops(ops, mac.accessibility_prompt());
  add_keys_ops(ops, mac.keyboard());
  add_desktop_ops(ops, mac.desktop());
}

}  // namespace pelu::platform::sim
