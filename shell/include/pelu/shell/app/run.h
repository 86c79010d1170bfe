#pragma once
// The program's run function and its reactions to the run loop's events.

#include <string>
#include <vector>

#include "pelu/framework/definition.h"
#include "pelu/platform/accessibility_prompt.h"
#include "pelu/platform/avfoundation.h"
#include "pelu/platform/cf_preferences.h"
#include "pelu/platform/cg_events.h"
#include "pelu/platform/coreaudio.h"
#include "pelu/platform/managed_preferences.h"
#include "pelu/platform/os_version.h"
#include "pelu/platform/process_activities.h"
#include "pelu/platform/window_effects.h"
#include "pelu/platform/workspace.h"
#include "pelu/shell/dictation/dictation_system.h"

namespace pelu::shell {

// The platform services handed in by the executable.
struct Platform {
  fw::Runtime* runtime = nullptr;
  const platform::ManagedPreferences* managed_preferences = nullptr;
  // The audio services behind the process-tap capture backend.
  platform::CoreAudio* coreaudio = nullptr;
  const platform::OsVersion* os_version = nullptr;
  // The system's activities, for keeping the computer awake while recording.
  platform::ProcessActivities* activities = nullptr;
  // The native windows and their visual effects, for the glass panels.
  platform::WindowEffects* window_effects = nullptr;
  // The capture-device class, for the microphone permission of dictation.
  platform::AVFoundation* avfoundation = nullptr;
  // What dictation uses of the system (the microphone, the insert permissions,
  // the pasteboard, the Accessibility interface, posted keys, secure input). The
  // frontmost application and activation are the workspace's below, as for the
  // dictation windows, unless set here.
  dictation::DictationPlatform dictation;
  // The frontmost application and reduce-motion setting of dictation's windows.
  platform::Workspace* workspace = nullptr;
  // Other applications' preferences, for the keyboard's Fn key.
  platform::CFPreferences* preferences = nullptr;
  // The insert permissions: asked without and with a prompt.
  platform::AccessibilityTrust* accessibility_trust = nullptr;
  platform::CoreGraphicsEvents* cg_events = nullptr;
  platform::AccessibilityPrompt* accessibility_prompt = nullptr;
};

// Builds and runs the application; returns the exit code when the loop ends (the
// executable then exits with it).
int run_app(Platform platform);

// The definition handed to the runtime: services in their order, states and
// handlers. Exposed for the tests.
fw::AppDefinition app_definition(const Platform& platform);

void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event);
void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
// Un-minimises, shows and focuses the window `main` when it exists.
void show_main_window(const fw::AppHandle& app);

}  // namespace pelu::shell
