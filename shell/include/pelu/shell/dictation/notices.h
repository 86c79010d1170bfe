#pragma once
// The dictation notices: what the indicator shows for each notice type, in the
// texts the web application supplied, how wide it is, and when it goes again;
// and the system's accessibility prompt, asked for at most once per run.
//
// Thread: show_notice, pick_notice, reason_text, indicator_width and
// request_accessibility_permission on the supervisor thread (any thread; they
// touch only their arguments); the windows are handed to the main thread without
// waiting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelu/dictation/dictation_types.h"
#include "pelu/framework/app.h"
#include "pelu/shell/dictation/dictation_desktop.h"
#include "pelu/shell/dictation/dictation_json.h"

namespace pelu::shell {

using NoticeClock = std::chrono::steady_clock;

// The supervisor's part of the notices: when the indicator goes again, and
// whether the accessibility prompt was asked for in this run of the program.
struct NoticeState {
  std::optional<NoticeClock::time_point> deadline;
  bool accessibility_requested = false;
};

// What a notice shows: the indicator's kind and text, and how long it stays
// (none: until the next notice; the deadline is then cleared).
struct NoticePick {
  std::string kind;
  std::string text;
  std::optional<std::chrono::milliseconds> expires_after;
};

// reasons[the reason's key], else reasons["failed"], else an empty text.
std::string reason_text(const Texts& texts, dictation::PageReason reason);

// The kind, text and lifetime of notice `type` (0 to 9; any other but 10 counts
// as 0) with its argument (a PageReason for 8, a ProblemReason for 9).
NoticePick pick_notice(const Texts& texts, std::uint8_t type, std::uint8_t argument);

// 7 points per character (Unicode scalar value) plus 60, within 124 to 340.
double indicator_width(std::string_view text);

// Shows notice `type` (10 hides the indicator) at `now`; see pick_notice. A
// problem notice for insert_permission asks for the system's accessibility
// prompt the first time in this run.
void show_notice(const fw::AppHandle& app, const Texts& texts, NoticeState& state,
                 std::uint8_t type, std::uint8_t argument, NoticeClock::time_point now);

// AXIsProcessTrustedWithOptions with the prompt, then CGRequestPostEventAccess;
// logs both answers.
void request_accessibility_permission(const DictationDesktop& desktop);

}  // namespace pelu::shell
