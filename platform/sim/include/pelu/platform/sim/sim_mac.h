#pragma once
// The simulated Mac: one model of every macOS service that this build stands in
// for, owned by the executable's composition root and handed to the stand-ins'
// users, to the scenario file and to the control socket.
//
// The default world: no audio processes, a default output device "SimOutput" at
// 48,000 Hz with two channels, a default input device "SimInput" at 48,000 Hz with
// one channel that hears silence, the microphone permission not determined,
// macOS 15.0.
//
// Each service adds its part here and its control ops under its own prefix (see
// add_control_ops).
//
// Thread safety: every service is thread-safe on its own; the model is built and
// destroyed on one thread.

#include "pelu/platform/sim/control_ops.h"
#include "pelu/platform/sim/sim_activities.h"
#include "pelu/platform/sim/sim_avfoundation.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_desktop.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/platform/sim/sim_preferences.h"
#include "pelu/platform/sim/sim_window_effects.h"
#include "pelu/platform/sim/sim_workspace.h"

namespace pelu::platform::sim {

class SimMac {
 public:
  SimMac();
  SimMac(const SimMac&) = delete;
  SimMac& operator=(const SimMac&) = delete;

  SimCoreAudio& coreaudio() { return coreaudio_; }
  SimAVFoundation& avfoundation() { return avfoundation_; }
  SimOsVersion& os_version() { return os_version_; }
  SimActivities& activities() { return activities_; }
  // The native windows and their visual effects; the thread that built the model
  // is their main thread.
  SimWindowEffects& window_effects() { return window_effects_; }
  // The workspace over the desktop's applications, with the reduce-motion setting.
  SimWorkspace& workspace() { return workspace_; }
  // Other applications' preference domains ("com.apple.HIToolbox").
  SimPreferences& preferences() { return preferences_; }
  // The prompts for the insert permissions, over the keyboard's privacy switches.
  SimAccessibilityPrompt& accessibility_prompt() { return prompt_; }
  // The keyboard, the HID state, the event taps and the privacy switches.
  SimKeyboard& keyboard() { return keyboard_; }
  // The applications with their focused text fields, the pasteboard and secure
  // input; the key events that pass the keyboard's taps reach its applications.
  SimDesktop& desktop() { return desktop_; }

 private:
  SimCoreAudio coreaudio_;
  SimAVFoundation avfoundation_;
  SimOsVersion os_version_{{15, 0, 0}};
  SimActivities activities_;
  SimWindowEffects window_effects_{os_version_};
  SimKeyboard keyboard_;
  SimDesktop desktop_;
  SimWorkspace workspace_{desktop_};
  SimPreferences preferences_;
  SimAccessibilityPrompt prompt_{keyboard_};
};

// Registers the ops of every simulated service ("audio.", "mic.", "os.",
// "activities.", "glass.", "keys."). `mac` must outlive `ops`' use.
void add_control_ops(ControlOps& ops, SimMac& mac);

// The ops of each service, for add_control_ops and the tests.
void add_audio_ops(ControlOps& ops, SimCoreAudio& coreaudio);
// "mic.signal": what the default input device hears (field "signal", a signal
// object as in signal_json.h). "mic.permission": the microphone permission; the
// optional fields apply in this order: "class" (boolean: the capture-device class
// is there), "status" (the raw authorization status, a whole number, or one of
// "not_determined", "restricted", "denied", "authorized"), "answer" (boolean: the
// user's answer to the pending requests); the reply holds the state afterwards.
void add_mic_ops(ControlOps& ops, SimCoreAudio& coreaudio, SimAVFoundation& avfoundation);
void add_os_ops(ControlOps& ops, SimOsVersion& os_version);
// "activities.list": {live: [{id, options, reason, idle_sleep_disabled}], begun,
// ended, bad_ends} (bad_ends: activities ended twice or never begun).
void add_activities_ops(ControlOps& ops, SimActivities& activities);
// "glass.get": what each native window received; "glass.fail": makes the glass
// effect, the vibrancy view or both fail (fields "glass" and "vibrancy", booleans,
// each optional; an absent one keeps its switch).
void add_glass_ops(ControlOps& ops, SimWindowEffects& effects);
// "workspace.frontmost": the activations asked for (the frontmost application is
// the desktop's, "ax.front"); "workspace.reduce_motion" (on, optional).
void add_workspace_ops(ControlOps& ops, SimWorkspace& workspace);
// "hitoolbox.fn_usage": AppleFnUsageType of "com.apple.HIToolbox" (value,
// refuse_writes).
void add_hitoolbox_ops(ControlOps& ops, SimPreferences& preferences);
// "trust.prompts": how often the program asked for the insert permissions (the
// permissions themselves are "keys.access").
void add_trust_ops(ControlOps& ops, SimAccessibilityPrompt& prompt);
// "keys.down", "keys.up", "keys.tap" ({key}: a name of key_code_for_name or a key
// code), "keys.repeat" ({key, count}: auto-repeat of a held key), "keys.state",
// "keys.taps" (each tap's state), "keys.taps.disable" ({reason: "timeout" or
// "user_input"}), "keys.access" ({accessibility, post_events}, each optional;
// answers both), "keys.delivered" (what reached the focused element), "keys.posted",
// "keys.hotkeys".
void add_keys_ops(ControlOps& ops, SimKeyboard& keyboard);
// "ax.focus" (an application in front with a focused text field), "ax.get",
// "ax.front", "ax.trusted"; "pasteboard.set", "pasteboard.get" (items and the
// history of writes); "secure_input.set".
void add_desktop_ops(ControlOps& ops, SimDesktop& desktop);

}  // namespace pelu::platform::sim
