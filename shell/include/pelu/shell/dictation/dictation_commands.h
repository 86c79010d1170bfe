#pragma once
// The eleven page commands of dictation: the dictation page's and the editor's
// listeners, status and results, the editor's record button, the answer panel's
// choice, the main page's part in the mute protocol, and the dictation settings
// with the privacy panes and the Fn key.
//
// Every body reads its inputs in order (the managed DictationHandle first, then
// the JSON keys); the first that cannot be read answers the framework's argument
// or state error and nothing happens. The commands that only pass a message to
// the dictation supervisor answer null at once.
//
// Thread: main thread, inside the dispatcher.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pelu/base/json.h"
#include "pelu/framework/ipc.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/dictation/dictation_desktop.h"
#include "pelu/shell/dictation/dictation_shared.h"

namespace pelu::shell {

void run_dictation_listen(fw::Invocation& inv);
void run_dictation_status(fw::Invocation& inv);
void run_dictation_result(fw::Invocation& inv);
void run_dictation_record(fw::Invocation& inv);
void run_dictation_answer(fw::Invocation& inv);
void run_recording_listen(fw::Invocation& inv);
void run_recording_muted(fw::Invocation& inv);
void run_dictation_get_settings(fw::Invocation& inv);
void run_dictation_set_enabled(fw::Invocation& inv);
void run_dictation_open_permission_settings(fw::Invocation& inv);
void run_dictation_free_fn_key(fw::Invocation& inv);

// Modifier bits of a key chord.
inline constexpr std::uint8_t kModFn = 1, kModCtrl = 2, kModAlt = 4, kModShift = 8, kModCmd = 16;

// The labels of the set bits, in the order Fn, Ctrl, Alt, Shift, Cmd.
std::vector<std::string> modifier_labels(std::uint8_t bits);
// {"pushToTalk","handsFree","editor","command"} of a chord (base, extra).
Json shortcut_labels(std::uint8_t base, std::uint8_t extra);

// The DictationSettings answer, keys in their fixed order.
Json dictation_settings(const dictation::DictationShared& shared, const DictationDesktop& desktop);

// AppleFnUsageType of "com.apple.HIToolbox" exists, is a number and reads as 0.
bool fn_key_free(const DictationDesktop& desktop);

inline constexpr const char* kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace pelu::shell
