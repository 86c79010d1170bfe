#pragma once
// What dictation's windows, notices and settings ask of the system, handed in by
// the executable and registered as a managed state. Each pointer may be null (a
// test that does not need the service); a call to a missing service then does
// nothing and answers as the system would without it (nothing frontmost, motion
// not reduced, not trusted, no preference value).
//
// Thread: any; the services are thread-safe.

#include <functional>
#include <optional>

#include "pelu/audio_capture/capture_backend.h"
#include "pelu/framework/app.h"
#include "pelu/platform/accessibility_prompt.h"
#include "pelu/platform/avfoundation.h"
#include "pelu/platform/cf_preferences.h"
#include "pelu/platform/cg_events.h"
#include "pelu/platform/process_activities.h"
#include "pelu/platform/workspace.h"

namespace pelu::shell {

struct DictationDesktop {
  platform::Workspace* workspace = nullptr;
  platform::CFPreferences* preferences = nullptr;
  // AXIsProcessTrusted and CGPreflightPostEventAccess, which ask nothing.
  platform::AccessibilityTrust* trust = nullptr;
  platform::CoreGraphicsEvents* events = nullptr;
  // The two calls that ask the user.
  platform::AccessibilityPrompt* prompt = nullptr;
  platform::ProcessActivities* activities = nullptr;
  // The microphone's permission, read and asked for.
  platform::AVFoundation* avfoundation = nullptr;
  // The process id of this program (getpid), for frontmost_pid.
  std::function<int()> own_pid;
};

// The registered record, or an empty one when none is registered.
DictationDesktop dictation_desktop(fw::App& app);

// AXIsProcessTrusted or CGPreflightPostEventAccess answers true.
bool insert_permission_granted(const DictationDesktop& desktop);

}  // namespace pelu::shell
