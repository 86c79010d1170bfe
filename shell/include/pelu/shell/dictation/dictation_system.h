#pragma once
// DictationSystem over the platform's services: the microphone capture on the
// audio services, the microphone permission, the two insert permission queries,
// the general pasteboard, and the insert worker's services.
//
// Thread: the functions are called on the dictation threads; every service must
// outlive the application.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pelu/platform/accessibility.h"
#include "pelu/platform/avfoundation.h"
#include "pelu/platform/cg_events.h"
#include "pelu/platform/coreaudio.h"
#include "pelu/platform/pasteboard.h"
#include "pelu/platform/secure_input.h"
#include "pelu/shell/dictation/dictation_services.h"
#include "pelu/shell/dictation/dictation_start.h"

namespace pelu::dictation {

// The system's services that dictation uses; a missing one leaves its part out.
struct DictationPlatform {
  platform::CoreAudio* coreaudio = nullptr;
  platform::AVFoundation* avfoundation = nullptr;
  platform::AccessibilityTrust* trust = nullptr;
  // The HID state and event taps of the key watcher, and the posting of the
  // insert worker's Command+V and Command+C.
  platform::CoreGraphicsEvents* cg_events = nullptr;
  platform::Accessibility* accessibility = nullptr;
  platform::NSPasteboard* pasteboard = nullptr;
  platform::SecureInput* secure_input = nullptr;
  // NSWorkspace's frontmost application (none when it is this program) and
  // NSRunningApplication's activation; called on the main thread.
  std::function<std::optional<std::int32_t>()> frontmost_pid;
  std::function<bool(std::int32_t)> activate_pid;
};

// Starts the default microphone through MicCapture.
MicStarter mic_capture_starter(platform::CoreAudio& coreaudio);

// Clears the pasteboard and puts the text as NSPasteboardTypeString.
void write_pasteboard_text(platform::NSPasteboard& pasteboard, std::string_view text);

DictationSystem dictation_system(const DictationPlatform& platform);

}  // namespace pelu::dictation
