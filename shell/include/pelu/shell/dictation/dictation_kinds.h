#pragma once
// The small value kinds that dictation messages carry, with their log names, and
// the page texts of the notices. The run, outcome and notice kinds of the state
// machine are in pelu/dictation/dictation_types.h.
//
// Thread: plain values, any thread.

#include <pelu/dictation/dictation_types.h>
#include <pelu/dictation/key_kind.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::dictation {

// Whether the element that holds a read selection takes typed text.
enum class Editability : std::uint8_t { Yes = 0, No = 1, Unknown = 2 };

// Whether a read selection's position is known.
enum class SelectionMark : std::uint8_t { NotLocated = 0, Located = 1, Unreadable = 2 };

// The user's choice in the answer panel.
enum class AnswerAction : std::uint8_t { Copy = 0, Insert = 1, Editor = 2, Close = 3 };

// The web search engine of a search outcome.
enum class SearchEngine : std::uint8_t { Google = 0, Bing = 1, DuckDuckGo = 2, Ecosia = 3 };

// Why an insertion did not happen.
enum class InsertFailure : std::uint8_t {
  Blocked = 0,  // no permission, secure input, no last text, or the paste failed
  Moved = 1,    // the target application is no longer frontmost, or its text changed
};

// Where the text of a command run goes.
enum class CommandPlace : std::uint8_t { Document = 0, Editor = 1 };

// Log names.
std::string_view outcome_name(Outcome outcome);               // "Text", "Answer", ...
std::string_view editability_name(Editability editability);   // "Yes", "No", "Unknown"
std::string_view answer_action_name(AnswerAction action);     // "Copy", "Insert", ...
std::string_view page_status_name(PageStatus status);         // "Ready", "SignedOut", ...
std::string_view command_place_name(CommandPlace place);      // "Document", "Editor"
std::string_view insert_failure_name(InsertFailure failure);  // "Blocked", "Moved"
std::string_view search_engine_name(SearchEngine engine);     // "Google", "Bing", ...
std::string_view run_kind_name(RunKind kind);  // "push_to_talk", "hands_free", "command"

// The texts that the dictation page (or the editor page) supplies for the
// notices and the answer panel, replaced by every status message. Empty until
// the first one.
struct Texts {
  std::string listening;
  std::string listening_hands_free;
  std::string listening_command;
  std::string working;
  std::string transcribing;
  std::string empty;
  std::string cancelled;
  std::map<std::string, std::string> reasons;  // PageReason key -> text
  std::map<std::string, std::string> notices;  // ProblemReason key or "cleanup_failed" -> text
  std::map<std::string, std::string> answer;   // answer panel label key -> text

  friend bool operator==(const Texts&, const Texts&) = default;
};

}  // namespace pelu::dictation
