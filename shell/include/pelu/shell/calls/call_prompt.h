#pragma once
// The call prompt panel: a small floating window over the top right corner of
// the primary monitor that shows the local call prompt page for one application,
// and the page's answer.
//
// At most one panel exists. Each opened panel gets the next generation of
// CallWatch; its auto-close thread closes it after 45 seconds unless a newer
// panel was opened meanwhile. The answer closes the panel and, for "open" and
// "record", brings the main window forward; "record" for Teams, Zoom or Webex
// also dispatches "pelu-desktop:record-call" in the main page when that page is
// on the server's origin.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pelu/audio_capture/known_apps.h"
#include "pelu/framework/app.h"

namespace pelu::shell {

inline constexpr const char* kCallPromptLabel = "call-prompt";
inline constexpr fw::Size kCallPromptSize{440, 112};
inline constexpr double kCallPromptRightInset = 16;
inline constexpr double kCallPromptTopInset = 40;
inline constexpr std::chrono::seconds kCallPromptAutoclose{45};
inline constexpr const char* kRecordCallEvent = "pelu-desktop:record-call";

// The panel's top left corner in logical units: its right edge 16 units from the
// monitor's right edge, its top 40 units below the monitor's top. None without a
// known monitor.
std::optional<fw::Position> call_prompt_position(const std::optional<fw::Monitor>& primary);

// The panel's description for the application (before the glass builder).
fw::WindowSpec call_prompt_spec(audio_capture::AppKind kind,
                                const std::optional<fw::Monitor>& primary);

// Opens the panel for the application, closing an earlier one first. Main thread.
void open_call_prompt(const fw::AppHandle& app, audio_capture::AppKind kind);

// Asks the framework to close the panel if it exists. Any thread.
void close_call_prompt(fw::App& app);

// The auto-close thread's body: waits, then closes the panel when `generation` is
// still the latest. `wait` sleeps for the given time.
void call_prompt_autoclose(const std::weak_ptr<fw::App>& app, std::uint64_t generation,
                           const std::function<void(std::chrono::seconds)>& wait);

// The page command of the panel: "open", "record" or "dismiss"; any other text
// is an answer without an action. Never fails. Main thread.
void desktop_call_prompt(const fw::AppHandle& app, const std::string& action);

// The script that dispatches the record-call event for the application's name.
std::string record_call_script(std::string_view app_name);

}  // namespace pelu::shell
