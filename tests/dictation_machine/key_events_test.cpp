// The chord and its keys during a run: release, interruption, the extra
// modifier, Space, Return and Escape.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

const auto kTranscribing = A::notice(Notice::Transcribing);
const auto kEscOn = A::escape_shortcut(true);
const auto kEscOff = A::escape_shortcut(false);
const auto kHide = A::notice(Notice::Hide);

const DictationEnv kSignedOut =
    with(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::SignedOut; });

// A push-to-talk run on a signed-out page: started, but nothing is captured.
Step signed_out_start() { return {E::chord_pressed(), 0, {A::start(false, 1), kEscOn}}; }

// A command run: the extra modifier 100 ms after the press.
std::vector<Step> command_start() {
  return {ptt_start(0), {E::chord_extra(), 100, {A::notice(Notice::ListeningCommand)}}};
}

const std::vector<Script> kReleaseScripts = {
    {"PushToTalkReleasedAt249IsCancelledWithoutNotice",
     ready_env(),
     {ptt_start(0), {E::chord_released(), 249, {A::cancel(1), kHide, kEscOff}}}},
    {"PushToTalkReleasedAt250Stops", ready_env(), {ptt_start(0), ptt_release(250)}},
    {"CommandReleasedStopsAndReadsTheSelection", ready_env(),
     command_start() + std::vector<Step>{{E::chord_released(),
                                          250,
                                          {A::stop(RunKind::Command, 1), A::read_selection(1),
                                           A::notice(Notice::Working)}}}},
    {"CommandReleasedEarlyIsCancelled", ready_env(),
     command_start() +
         std::vector<Step>{{E::chord_released(), 249, {A::cancel(1), kHide, kEscOff}}}},
    {"CommandRunInEditorStopsLikeTranscription",
     editor_env(),
     {ptt_start(0),
      {E::chord_extra(), 100, {A::notice(Notice::ListeningCommand)}},
      {E::chord_released(), 400, {A::stop(RunKind::Command, 1), kTranscribing}}}},
    {"HandsFreeReleaseGoesOn", ready_env(),
     hands_free_start() + std::vector<Step>{{E::chord_released(), 200, {}}}},
    {"HandsFreePressedAgainEndsOnRelease", ready_env(),
     hands_free_start() +
         std::vector<Step>{
             {E::chord_released(), 200, {}},
             {E::chord_pressed(), 400, {}},
             {E::chord_released(), 500, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
    {"HandsFreeEndedBefore500IsCancelled", ready_env(),
     hands_free_start() +
         std::vector<Step>{
             {E::chord_released(), 200, {}},
             {E::chord_pressed(), 300, {}},
             {E::chord_released(), 499, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}}}},
    {"ReleaseInIdleDoesNothing", ready_env(), {{E::chord_released(), 0, {}}}},
    {"ReleaseWhileWaitingDoesNothing",
     ready_env(),
     {ptt_start(0), ptt_release(300), {E::chord_released(), 400, {}}}},
};
PELU_SCRIPT_SUITE(ChordReleased, kReleaseScripts);

const std::vector<Script> kInterruptScripts = {
    {"PushToTalkAt299IsCancelled",
     ready_env(),
     {ptt_start(0), {E::interrupted(), 299, {A::cancel(1), kHide, kEscOff}}}},
    {"PushToTalkAt300IsIgnored",
     ready_env(),
     {ptt_start(0), {E::interrupted(), 300, {}}, ptt_release(400)}},
    {"CommandAt999IsCancelled", ready_env(),
     command_start() + std::vector<Step>{{E::interrupted(), 999, {A::cancel(1), kHide, kEscOff}}}},
    {"CommandAt1000IsIgnored", ready_env(),
     command_start() + std::vector<Step>{{E::interrupted(), 1'000, {}}}},
    {"NotCapturingRunIsCancelledWithoutCancelMessage",
     kSignedOut,
     {signed_out_start(), {E::interrupted(), 100, {A::cancel(1), kHide, kEscOff}}}},
    {"WaitingForMuteRunIsCancelledWithoutCancelMessage",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}},
      {E::interrupted(), 100, {kHide, kEscOff, A::unmute(1)}}}},
    // An interruption disarms the hands-free end: the next release goes on.
    {"HandsFreeReleaseArmedIsDisarmed", ready_env(),
     hands_free_start() + std::vector<Step>{{E::chord_pressed(), 600, {}},
                                            {E::interrupted(), 700, {}},
                                            {E::chord_released(), 800, {}}}},
    {"IdleDoesNothing", ready_env(), {{E::interrupted(), 0, {}}}},
};
PELU_SCRIPT_SUITE(Interrupted, kInterruptScripts);

const std::vector<Script> kExtraScripts = {
    {"At299MakesACommandRun",
     ready_env(),
     {ptt_start(0),
      {E::chord_extra(), 299, {A::notice(Notice::ListeningCommand)}},
      {E::chord_released(),
       400,
       {A::stop(RunKind::Command, 1), A::read_selection(1), A::notice(Notice::Working)}}}},
    {"At300HasNoEffect",
     ready_env(),
     {ptt_start(0), {E::chord_extra(), 300, {}}, ptt_release(400)}},
    {"WithoutCaptureNoNotice",
     kSignedOut,
     {signed_out_start(),
      {E::chord_extra(), 100, {}},
      {E::chord_released(),
       400,
       {A::stop(RunKind::Command, 1), A::read_selection(1), A::notice(Notice::Working)}}}},
    {"HandsFreeReleaseArmedIsDisarmed", ready_env(),
     hands_free_start() + std::vector<Step>{{E::chord_pressed(), 600, {}},
                                            {E::chord_extra(), 650, {}},
                                            {E::chord_released(), 800, {}}}},
};
PELU_SCRIPT_SUITE(ChordExtra, kExtraScripts);

const std::vector<Script> kSpaceScripts = {
    {"PushToTalkBecomesHandsFree", ready_env(), hands_free_start()},
    {"WithoutCaptureNoNotice", kSignedOut, {signed_out_start(), {E::space(), 100, {}}}},
    {"HandsFreeEndsAt500", ready_env(),
     hands_free_start() +
         std::vector<Step>{{E::space(), 500, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
    {"HandsFreeCancelledAt499", ready_env(),
     hands_free_start() +
         std::vector<Step>{
             {E::space(), 499, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}}}},
    {"CommandRunIgnoresSpace", ready_env(),
     command_start() + std::vector<Step>{{E::space(), 200, {}}}},
    {"IdleDoesNothing", ready_env(), {{E::space(), 0, {}}}},
};
PELU_SCRIPT_SUITE(Space, kSpaceScripts);

const std::vector<Script> kReturnScripts = {
    {"IdleHidesAndTogglesTheEditor",
     ready_env(),
     {{E::return_key(), 0, {kHide, A::toggle_editor()}}}},
    {"SwitchedOffDoesNothing",
     with(ready_env(), [](DictationEnv& e) { e.enabled = false; }),
     {{E::return_key(), 0, {}}}},
    {"DisabledPageDoesNothing",
     with(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::Disabled; }),
     {{E::return_key(), 0, {}}}},
    {"PushToTalkIsCancelledThenEditor",
     ready_env(),
     {ptt_start(0), {E::return_key(), 1'000, {A::cancel(1), kHide, kEscOff, A::toggle_editor()}}}},
    {"CommandIsCancelledThenEditor", ready_env(),
     command_start() +
         std::vector<Step>{
             {E::return_key(), 2'000, {A::cancel(1), kHide, kEscOff, A::toggle_editor()}}}},
    {"HandsFreeGoesOnAndDisarms", ready_env(),
     hands_free_start() + std::vector<Step>{{E::chord_pressed(), 600, {}},
                                            {E::return_key(), 700, {A::toggle_editor()}},
                                            {E::chord_released(), 800, {}}}},
    {"WaitingTogglesTheEditor",
     ready_env(),
     {ptt_start(0), ptt_release(300), {E::return_key(), 400, {A::toggle_editor()}}}},
};
PELU_SCRIPT_SUITE(Return, kReturnScripts);

const std::vector<Script> kEscapeScripts = {
    {"IdleDoesNothing", ready_env(), {{E::escape(), 0, {}}}},
    {"RecordingIsCancelled",
     ready_env(),
     {ptt_start(0), {E::escape(), 100, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}}}},
    {"WaitingIsCancelled",
     ready_env(),
     {ptt_start(0),
      ptt_release(300),
      {E::escape(), 400, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}}}},
    {"WaitingForMuteIsCancelledAndUnmuted",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}},
      {E::escape(), 100, {A::notice(Notice::Cancelled), kEscOff, A::unmute(1)}}}},
    {"NothingFollowsTheCancel",
     ready_env(),
     {ptt_start(0),
      {E::escape(), 100, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}},
      {E::chord_released(), 400, {}},
      {E::result_without_reason(Outcome::Text, 1), 500, {}}}},
};
PELU_SCRIPT_SUITE(Escape, kEscapeScripts);

}  // namespace
}  // namespace pelu::dictation::test
