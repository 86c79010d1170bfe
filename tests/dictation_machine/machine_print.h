/*
 * Turns an action or event into one line of the form Tag(fields), which googletest picks up
 * through the PrintTo overloads at the end. Each describe switches on the tag to decide what the
 * raw fields a, b and id mean, formats them with the helpers in print_detail and wraps them in the
 * tag's name. The name tables are indexed by the raw enum value, so their order has to match the
 * enums in the included headers. A field the tag gives no meaning to still prints when it is not
 * zero, so a stray value shows up.
 */
#pragma once
// How the machine tests print events and actions on a failure: by the names of
// their tags and fields ("ShowNotice(ProblemReason, RecordingActive)"), so that a
// failing row reads like the table it came from. A byte that names nothing prints
// as its number with a question mark.

#include <pelu/dictation/dictation_action.h>
#include <pelu/dictation/dictation_event.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace pelu::dictation {
namespace print_detail {

// N comes from the table, so the bounds check follows its size: 13 is the last valid index into
// the 14 action names, and 40 gives "40?". A table with fewer names than its declared size still
// compiles and prints an empty name for the rest.
template <std::size_t N>
std::string name_of(const std::array<std::string_view, N>& names, std::uint8_t value) {
  if (value < N) return std::string(names[value]);
  return std::to_string(value) + "?";
}

inline std::string action_tag(ActionTag tag) {
  // A new tag needs its name at the position of its enum value and a larger array size; inserted
  // elsewhere, it shifts the names of the tags after it.
  static constexpr std::array<std::string_view, 14> kNames = {
      "Start",       "Stop",           "ReadSelection", "Cancel",     "StopMicrophone",
      "DeliverText", "ShowAnswer",     "WebSearch",     "InsertLast", "ToggleEditor",
      "ShowNotice",  "EscapeShortcut", "Mute",          "Unmute"};
  return name_of(kNames, std::uint8_t(tag));
}

inline std::string event_tag(EventTag tag) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "ChordPressed", "ChordReleased", "Interrupted",
      "ChordExtra",   "Space",         "Return",
      "Escape",       "Record",        "InsertLast",
      "Result",       "MicFailed",     "SelectionUnreadable",
      "PageGone",     "MuteAnswer",    "RecordingListener",
      "Stop",         "Tick"};
  return name_of(kNames, std::uint8_t(tag));
}

inline std::string run_kind(std::uint8_t v) {
  static constexpr std::array<std::string_view, 3> kNames = {"PushToTalk", "HandsFree", "Command"};
  return name_of(kNames, v);
}

inline std::string outcome(std::uint8_t v) {
  static constexpr std::array<std::string_view, 6> kNames = {"Text",  "Answer",  "Search",
                                                             "Empty", "Refused", "Error"};
  return name_of(kNames, v);
}

inline std::string page_reason(std::uint8_t v) {
  // This marker has to be tested before the lookup, because it is not an index into the table.
  if (v == kNoPageReason) return "no reason";
  static constexpr std::array<std::string_view, 12> kNames = {
      "QuotaExceeded",    "NoSubscription", "CannotTranscribe", "FeatureDisabled",
      "SignedOut",        "Offline",        "Timeout",          "SearchDisabled",
      "NoCompliantModel", "AiFailed",       "SelectionTooLong", "Failed"};
  return name_of(kNames, v);
}

inline std::string problem_reason(std::uint8_t v) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "RecordingActive",  "RecordingMuteFailed", "RecordingMuteLost",
      "RecordingInRoom",  "InsertPermission",    "MicrophonePermission",
      "MicrophoneFailed", "InsertFailed",        "ResultReady"};
  return name_of(kNames, v);
}

inline std::string refusal(std::uint8_t v) {
  static constexpr std::array<std::string_view, 3> kNames = {"InRoom", "Expired", "Other"};
  return name_of(kNames, v);
}

// The type decides how the argument reads. For the two reason types it prints even when it is 0,
// since 0 names a reason; for the others it shows as "b n" only when it is not zero.
inline std::string notice(std::uint8_t type, std::uint8_t argument) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "Listening", "ListeningHandsFree", "ListeningCommand", "Transcribing",  "Working", "Empty",
      "Cancelled", "CleanupFailed",      "PageReason",       "ProblemReason", "Hide"};
  std::string out = name_of(kNames, type);
  if (type == std::uint8_t(Notice::PageReason)) return out + ", " + page_reason(argument);
  if (type == std::uint8_t(Notice::ProblemReason)) return out + ", " + problem_reason(argument);
  if (argument != 0) out += ", b " + std::to_string(argument);
  return out;
}

inline std::string on_off(std::uint8_t v) {
  return v == 0 ? "off" : v == 1 ? "on" : std::to_string(v) + "?";
}

// The fields a tag does not name print only when they are not zero.
inline std::string unused(std::uint8_t a, std::uint8_t b, std::uint32_t id) {
  // Stays empty when all three are zero, so callers that put ", " in front test the fields first.
  // With a 1 and id 4 the result is "a 1, id 4".
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  if (a) add("a " + std::to_string(a));
  if (b) add("b " + std::to_string(b));
  if (id) add("id " + std::to_string(id));
  return out;
}

}  // namespace print_detail

inline std::string describe(const DictationAction& x) {
  using namespace print_detail;
  const std::string run = "run " + std::to_string(x.id);
  std::string fields;
  switch (x.tag) {
    case ActionTag::Start:
      fields = std::string(x.a == 1   ? "capture"
                           : x.a == 0 ? "no capture"
                                      : std::to_string(x.a) + "?") +
               ", " + run;
      if (x.b) fields += ", b " + std::to_string(x.b);
      break;
    case ActionTag::Stop:
      fields = run_kind(x.a) + ", " + run;
      if (x.b) fields += ", b " + std::to_string(x.b);
      break;
    case ActionTag::ReadSelection:
    case ActionTag::Cancel:
      // The id goes in as 0 because `run` already shows it. A Cancel of run 3 with a stray b of 2
      // reads "Cancel(run 3, b 2)".
      fields = run + (x.a || x.b ? ", " + unused(x.a, x.b, 0) : "");
      break;
    case ActionTag::ShowNotice:
      fields = notice(x.a, x.b) + (x.id ? ", id " + std::to_string(x.id) : "");
      break;
    case ActionTag::EscapeShortcut:
      fields = on_off(x.a) + (x.b || x.id ? ", " + unused(0, x.b, x.id) : "");
      break;
    case ActionTag::Mute:
    case ActionTag::Unmute:
      fields = "request " + std::to_string(x.id) + (x.a || x.b ? ", " + unused(x.a, x.b, 0) : "");
      break;
    default:
      // Also takes tags outside the enum, whose fields then stay visible as plain numbers.
      fields = unused(x.a, x.b, x.id);
      break;
  }
  return action_tag(x.tag) + "(" + fields + ")";
}

inline std::string describe(const DictationEvent& x) {
  using namespace print_detail;
  std::string fields;
  switch (x.tag) {
    case EventTag::Record:
      fields = on_off(x.a) + (x.b || x.id ? ", " + unused(0, x.b, x.id) : "");
      break;
    case EventTag::Result:
      // All three print even at zero, because 0 is a named reason and a named outcome.
      fields = page_reason(x.a) + ", " + outcome(x.b) + ", run " + std::to_string(x.id);
      break;
    case EventTag::SelectionUnreadable:
      fields = "run " + std::to_string(x.id) + (x.a || x.b ? ", " + unused(x.a, x.b, 0) : "");
      break;
    case EventTag::MuteAnswer:
      // The refusal prints for a confirming answer too, so the whole event stays readable.
      fields = refusal(x.a) + ", " +
               (x.b == 1   ? "muted"
                : x.b == 0 ? "not muted"
                           : std::to_string(x.b) + "?") +
               ", request " + std::to_string(x.id);
      break;
    default:
      fields = unused(x.a, x.b, x.id);
      break;
  }
  return event_tag(x.tag) + "(" + fields + ")";
}

// googletest finds these by argument-dependent lookup, so they belong in the namespace of the
// types they print.
inline void PrintTo(const DictationAction& action, std::ostream* os) { *os << describe(action); }
inline void PrintTo(const DictationEvent& event, std::ostream* os) { *os << describe(event); }

}  // namespace pelu::dictation
