/*
 * Turns the dictation enums into fixed names for log lines and messages. The results are views of
 * string literals, so they stay valid for the whole run and need no copy. The switches have no
 * default, so a compiler can warn about an enumerator that was added without a name; the return
 * after each one serves a number that was cast to the enum and matches no enumerator.
 */
#include "pelu/shell/dictation/dictation_kinds.h"

namespace pelu::dictation {

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Text:
      return "Text";
    case Outcome::Answer:
      return "Answer";
    case Outcome::Search:
      return "Search";
    case Outcome::Empty:
      return "Empty";
    case Outcome::Refused:
      return "Refused";
    case Outcome::Error:
      return "Error";
  }
  return "Error";
}

std::string_view editability_name(Editability editability) {
  switch (editability) {
    case Editability::Yes:
      return "Yes";
    case Editability::No:
      return "No";
    case Editability::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::string_view answer_action_name(AnswerAction action) {
  switch (action) {
    case AnswerAction::Copy:
      return "Copy";
    case AnswerAction::Insert:
      return "Insert";
    case AnswerAction::Editor:
      return "Editor";
    case AnswerAction::Close:
      return "Close";
  }
  return "Close";
}

std::string_view page_status_name(PageStatus status) {
  switch (status) {
    case PageStatus::Ready:
      return "Ready";
    case PageStatus::SignedOut:
      return "SignedOut";
    case PageStatus::Offline:
      return "Offline";
    case PageStatus::Disabled:
      return "Disabled";
  }
  return "Offline";
}

std::string_view command_place_name(CommandPlace place) {
  return place == CommandPlace::Document ? "Document" : "Editor";
}

std::string_view insert_failure_name(InsertFailure failure) {
  return failure == InsertFailure::Blocked ? "Blocked" : "Moved";
}

std::string_view search_engine_name(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::Google:
      return "Google";
    case SearchEngine::Bing:
      return "Bing";
    case SearchEngine::DuckDuckGo:
      return "DuckDuckGo";
    case SearchEngine::Ecosia:
      return "Ecosia";
  }
  return "Google";
}

// These spellings go further than the log: stop_action sends the result to the listening page as
// the "kind" of the stop message, so a changed word here changes what the page receives.
std::string_view run_kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::PushToTalk:
      return "push_to_talk";
    case RunKind::HandsFree:
      return "hands_free";
    case RunKind::Command:
      return "command";
  }
  return "push_to_talk";
}

}  // namespace pelu::dictation
