#pragma once
// Table-driven machine tests: a script is an environment and a list of steps,
// each an event at a time with the exact actions it must give.

#include <gtest/gtest.h>
#include <pelu/dictation/dictation_machine.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "machine_print.h"

namespace pelu::dictation::test {

using A = DictationAction;
using E = DictationEvent;

// Dictation on, a stored choice, the dictation page listening and ready, text
// may be inserted, the main page neither records nor listens.
inline DictationEnv ready_env() {
  DictationEnv env;
  env.enabled = true;
  env.chosen = true;
  env.page_present = true;
  env.may_insert = true;
  env.page_status = PageStatus::Ready;
  return env;
}

template <class Change>
DictationEnv with(DictationEnv env, Change change) {
  change(env);
  return env;
}

inline DictationEnv no_choice_env() {
  return with(ready_env(), [](DictationEnv& e) { e.chosen = false; });
}
// The main page records without a recording listener.
inline DictationEnv recording_alone_env() {
  return with(ready_env(), [](DictationEnv& e) { e.recording_active = true; });
}
// The main page listens but does not record.
inline DictationEnv listener_env() {
  return with(ready_env(), [](DictationEnv& e) { e.recording_listener = true; });
}
// The main page records and listens: a run must wait for its mute.
inline DictationEnv muting_env() {
  return with(ready_env(), [](DictationEnv& e) {
    e.recording_listener = true;
    e.recording_active = true;
  });
}
// The focused editor page takes the run.
inline DictationEnv editor_env() {
  return with(ready_env(), [](DictationEnv& e) { e.in_editor = true; });
}

struct Step {
  DictationEvent event;
  TimeMs at = 0;
  ActionList expect;
  std::optional<DictationEnv> env;  // the script's environment when absent
};

struct Script {
  std::string name;
  DictationEnv env;
  std::vector<Step> steps;
};

inline std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Runs the steps on `machine` and checks every step's action list.
inline void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

inline void run_script(const Script& script, DictationMachine& machine) {
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i << " at " << step.at << " ms, event "
                                      << ::testing::PrintToString(step.event));
    const ActionList actions = machine.step(step.event, step.at, step.env.value_or(script.env));
    EXPECT_EQ(actions, step.expect);
  }
}

inline void run_script(const Script& script) {
  DictationMachine machine;
  run_script(script, machine);
}

inline std::string script_name(const ::testing::TestParamInfo<Script>& info) {
  return info.param.name;
}

// Common openings. A push-to-talk run 1 started by the chord at `at` on a ready
// page, capturing at once.
inline Step ptt_start(TimeMs at = 0, std::uint32_t run = 1) {
  return {E::chord_pressed(),
          at,
          {A::start(true, run), A::escape_shortcut(true), A::notice(Notice::Listening)}};
}

// The same run turned hands-free by Space at `space_at`.
inline std::vector<Step> hands_free_start(TimeMs at = 0, TimeMs space_at = 100) {
  return {ptt_start(at), {E::space(), space_at, {A::notice(Notice::ListeningHandsFree)}}};
}

// The chord release that stops push-to-talk run `run` at `at`.
inline Step ptt_release(TimeMs at, std::uint32_t run = 1) {
  return {E::chord_released(),
          at,
          {A::stop(RunKind::PushToTalk, run), A::notice(Notice::Transcribing)}};
}

}  // namespace pelu::dictation::test

// Declares a parameterised suite over a table of scripts. (Suite names a class, which
// cannot stand in parentheses.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PELU_SCRIPT_SUITE(Suite, table)                                                    \
  class Suite : public ::testing::TestWithParam<::pelu::dictation::test::Script> {};       \
  TEST_P(Suite, GivesTheExactActions) { ::pelu::dictation::test::run_script(GetParam()); } \
  INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::ValuesIn(table),                       \
                           ::pelu::dictation::test::script_name)
// NOLINTEND(bugprone-macro-parentheses)
