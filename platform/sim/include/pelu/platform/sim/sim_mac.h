#pragma once
// The simulated Mac: one model of every macOS service that this build stands in
// for, owned by the executable's composition root and handed to the stand-ins'
// users, to the scenario file and to the control socket.
//
// The default world: no audio processes, a default output device "SimOutput" at
// 48,000 Hz with two channels, a default input device "SimInput" at 48,000 Hz with
// one channel, macOS 15.0.
//
// Each service adds its part here and its control ops under its own prefix (see
// add_control_ops).
//
// Thread safety: every service is thread-safe on its own; the model is built and
// destroyed on one thread.

#include "pelu/platform/sim/control_ops.h"
#include "pelu/platform/sim/sim_accessibility_trust.h"
#include "pelu/platform/sim/sim_activities.h"
#include "pelu/platform/sim/sim_coreaudio.h"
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
  SimOsVersion& os_version() { return os_version_; }
  SimActivities& activities() { return activities_; }
  // The native windows and their visual effects; the thread that built the model
  // is their main thread.
  SimWindowEffects& window_effects() { return window_effects_; }
  // The frontmost application and the reduce-motion setting.
  SimWorkspace& workspace() { return workspace_; }
  // Other applications' preference domains ("com.apple.HIToolbox").
  SimPreferences& preferences() { return preferences_; }
  // The Accessibility trust and the permission to post keyboard events.
  SimAccessibilityTrust& accessibility_trust() { return trust_; }

 private:
  SimCoreAudio coreaudio_;
  SimOsVersion os_version_{{15, 0, 0}};
  SimActivities activities_;
  SimWindowEffects window_effects_{os_version_};
  SimWorkspace workspace_;
  SimPreferences preferences_;
  SimAccessibilityTrust trust_;
};

// Registers the ops of every simulated service ("audio.", "os.", "activities.",
// "glass."). `mac` must
// outlive `ops`' use.
void add_control_ops(ControlOps& ops, SimMac& mac);

// The ops of each service, for add_control_ops and the tests.
void add_audio_ops(ControlOps& ops, SimCoreAudio& coreaudio);
void add_os_ops(ControlOps& ops, SimOsVersion& os_version);
// "activities.list": {live: [{id, options, reason, idle_sleep_disabled}], begun,
// ended, bad_ends} (bad_ends: activities ended twice or never begun).
void add_activities_ops(ControlOps& ops, SimActivities& activities);
// "glass.get": what each native window received; "glass.fail": makes the glass
// effect, the vibrancy view or both fail (fields "glass" and "vibrancy", booleans,
// each optional; an absent one keeps its switch).
void add_glass_ops(ControlOps& ops, SimWindowEffects& effects);
// "workspace.frontmost" (pid, running, refuse_activation) and
// "workspace.reduce_motion" (on).
void add_workspace_ops(ControlOps& ops, SimWorkspace& workspace);
// "hitoolbox.fn_usage": AppleFnUsageType of "com.apple.HIToolbox" (value,
// refuse_writes).
void add_hitoolbox_ops(ControlOps& ops, SimPreferences& preferences);
// "trust.set": the insert permissions (accessibility, post_events).
void add_trust_ops(ControlOps& ops, SimAccessibilityTrust& trust);

}  // namespace pelu::platform::sim
