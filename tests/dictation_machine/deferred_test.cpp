// A refused chord press by a user without a stored choice: its notice shows only
// when the chord was held 1,000 ms or more, and only the tick leaves it pending.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

const DictationEnv kRecordingNoChoice =
    with(recording_alone_env(), [](DictationEnv& e) { e.chosen = false; });

const auto kActiveProblem = A::problem(ProblemReason::RecordingActive);

const std::vector<Script> kDeferredScripts = {
    {"ReleasedAt999ShowsNothing",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}}, {E::chord_released(), 999, {}}}},
    {"ReleasedAt1000ShowsTheProblem",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}}, {E::chord_released(), 1'000, {kActiveProblem}}}},
    {"WithStoredChoiceShownAtOnce",
     recording_alone_env(),
     {{E::chord_pressed(), 0, {kActiveProblem}}, {E::chord_released(), 1'500, {}}}},
    {"TicksKeepIt",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}},
      {E::tick(), 100, {}},
      {E::tick(), 900, {}},
      {E::chord_released(), 1'200, {kActiveProblem}}}},
    {"AnyOtherEventClearsIt",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}}, {E::page_gone(), 500, {}}, {E::chord_released(), 1'200, {}}}},
    {"MuteAnswerClearsIt",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}},
      {E::mute_answer(Refusal::InRoom, false, 0), 500, {}},
      {E::chord_released(), 1'200, {}}}},
    {"ShownOnlyOnce",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}},
      {E::chord_released(), 1'000, {kActiveProblem}},
      {E::chord_released(), 1'100, {}}}},
    {"ANewPressMeasuresFromItself",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}},
      {E::chord_pressed(), 2'000, {}},
      {E::chord_released(), 2'999, {}},
      {E::chord_pressed(), 5'000, {}},
      {E::chord_released(), 6'000, {kActiveProblem}}}},
    {"InsertPermissionHeldBackToo",
     with(no_choice_env(), [](DictationEnv& e) { e.may_insert = false; }),
     {{E::chord_pressed(), 0, {}},
      {E::chord_released(), 1'000, {A::problem(ProblemReason::InsertPermission)}}}},
    // The release that shows the problem starts nothing and stops nothing else.
    {"ReleaseWithDeferredProblemDoesNothingElse",
     kRecordingNoChoice,
     {{E::chord_pressed(), 0, {}},
      {E::chord_released(), 100, {}},
      {E::chord_pressed(),
       200,
       {A::start(true, 1), A::escape_shortcut(true), A::notice(Notice::Listening)},
       no_choice_env()},
      {E::chord_released(),
       600,
       {A::stop(RunKind::PushToTalk, 1), A::notice(Notice::Transcribing)},
       no_choice_env()}}},
};
PELU_SCRIPT_SUITE(DeferredProblem, kDeferredScripts);

}  // namespace
}  // namespace pelu::dictation::test
