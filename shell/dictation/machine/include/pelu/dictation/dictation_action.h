#pragma once
// One output of the dictation state machine, performed in list order by the
// action executor: a tag with two byte fields and a 32-bit id. Fields that a tag
// does not use are zero and ignored by the receiver. A plain value, used on any
// thread.

#include <pelu/dictation/dictation_types.h>

#include <cstdint>
#include <vector>

namespace pelu::dictation {

enum class ActionTag : std::uint8_t {
  Start = 0,          // a: 1 capture the microphone, id: run
  Stop = 1,           // stop the microphone, send stop; a: RunKind, id: run
  ReadSelection = 2,  // id: run
  Cancel = 3,         // cancel the run at the page; id: run
  StopMicrophone = 4,
  DeliverText = 5,  // carried out by the supervisor
  ShowAnswer = 6,
  WebSearch = 7,
  InsertLast = 8,
  ToggleEditor = 9,     // open or toggle the dictation editor
  ShowNotice = 10,      // a: Notice, b: ProblemReason (type 9) or PageReason (type 8)
  EscapeShortcut = 11,  // a: 1 on, 0 off
  Mute = 12,            // id: request
  Unmute = 13,          // id: request
};

struct DictationAction {
  ActionTag tag = ActionTag::ShowNotice;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint32_t id = 0;

  friend constexpr bool operator==(const DictationAction&, const DictationAction&) = default;

  static constexpr DictationAction of(ActionTag tag) { return {tag, 0, 0, 0}; }
  static constexpr DictationAction start(bool capture, std::uint32_t run) {
    return {ActionTag::Start, static_cast<std::uint8_t>(capture ? 1 : 0), 0, run};
  }
  static constexpr DictationAction stop(RunKind kind, std::uint32_t run) {
    return {ActionTag::Stop, static_cast<std::uint8_t>(kind), 0, run};
  }
  static constexpr DictationAction read_selection(std::uint32_t run) {
    return {ActionTag::ReadSelection, 0, 0, run};
  }
  static constexpr DictationAction cancel(std::uint32_t run) {
    return {ActionTag::Cancel, 0, 0, run};
  }
  static constexpr DictationAction stop_microphone() { return of(ActionTag::StopMicrophone); }
  static constexpr DictationAction deliver_text() { return of(ActionTag::DeliverText); }
  static constexpr DictationAction show_answer() { return of(ActionTag::ShowAnswer); }
  static constexpr DictationAction web_search() { return of(ActionTag::WebSearch); }
  static constexpr DictationAction insert_last() { return of(ActionTag::InsertLast); }
  static constexpr DictationAction toggle_editor() { return of(ActionTag::ToggleEditor); }
  static constexpr DictationAction notice(Notice type, std::uint8_t argument = 0) {
    return {ActionTag::ShowNotice, static_cast<std::uint8_t>(type), argument, 0};
  }
  static constexpr DictationAction problem(ProblemReason reason) {
    return notice(Notice::ProblemReason, static_cast<std::uint8_t>(reason));
  }
  static constexpr DictationAction page_reason(PageReason reason) {
    return notice(Notice::PageReason, static_cast<std::uint8_t>(reason));
  }
  static constexpr DictationAction escape_shortcut(bool on) {
    return {ActionTag::EscapeShortcut, static_cast<std::uint8_t>(on ? 1 : 0), 0, 0};
  }
  static constexpr DictationAction mute(std::uint32_t request) {
    return {ActionTag::Mute, 0, 0, request};
  }
  static constexpr DictationAction unmute(std::uint32_t request) {
    return {ActionTag::Unmute, 0, 0, request};
  }
};

static_assert(sizeof(DictationAction) == 8, "an action is one 64-bit word");

// The ordered actions of one step.
using ActionList = std::vector<DictationAction>;

}  // namespace pelu::dictation
