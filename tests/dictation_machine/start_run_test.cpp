// Starting a run from the chord or the record button: the preconditions, the
// refusals and their order, the mute request and the start actions.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

const auto kPress = E::chord_pressed();
const auto kRecord = E::record(true);

DictationEnv env_of(DictationEnv base, void (*change)(DictationEnv&)) { return with(base, change); }

const std::vector<Script> kStartScripts = {
    {"ChordOnReadyPageStartsPushToTalk", ready_env(), {ptt_start(0)}},
    {"RecordButtonStartsHandsFree",
     editor_env(),
     {{kRecord,
       0,
       {A::start(true, 1), A::escape_shortcut(true), A::notice(Notice::ListeningHandsFree)}}}},
    {"DisabledPageDoesNothing",
     env_of(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::Disabled; }),
     {{kPress, 0, {}}, {kRecord, 10, {}}}},
    {"NoPageDoesNothing",
     env_of(ready_env(), [](DictationEnv& e) { e.page_present = false; }),
     {{kPress, 0, {}}, {kRecord, 10, {}}}},
    {"SwitchedOffDoesNothing",
     env_of(ready_env(), [](DictationEnv& e) { e.enabled = false; }),
     {{kPress, 0, {}}, {kRecord, 10, {}}}},
    {"NoPageShowsNoRefusalEither",
     env_of(ready_env(),
            [](DictationEnv& e) {
              e.page_present = false;
              e.mic_denied = true;
              e.recording_active = true;
            }),
     {{kPress, 0, {}}, {kRecord, 10, {}}}},
    {"RecordingWithoutListenerIsTestedFirst",
     env_of(ready_env(),
            [](DictationEnv& e) {
              e.recording_active = true;
              e.may_insert = false;
              e.mic_denied = true;
            }),
     {{kPress, 0, {A::problem(ProblemReason::RecordingActive)}}}},
    {"InsertPermissionBeforeMicrophone",
     env_of(ready_env(),
            [](DictationEnv& e) {
              e.may_insert = false;
              e.mic_denied = true;
            }),
     {{kPress, 0, {A::problem(ProblemReason::InsertPermission)}}}},
    {"EditorRunNeedsNoInsertPermission",
     env_of(editor_env(), [](DictationEnv& e) { e.may_insert = false; }),
     {ptt_start(0)}},
    {"MicrophoneDenied",
     env_of(ready_env(), [](DictationEnv& e) { e.mic_denied = true; }),
     {{kPress, 0, {A::problem(ProblemReason::MicrophonePermission)}}}},
    {"RecordButtonRefusalShowsWithoutStoredChoice",
     env_of(editor_env(),
            [](DictationEnv& e) {
              e.chosen = false;
              e.mic_denied = true;
            }),
     {{kRecord, 0, {A::problem(ProblemReason::MicrophonePermission)}}}},
    {"ChordRefusalWithoutStoredChoiceIsHeldBack",
     env_of(no_choice_env(), [](DictationEnv& e) { e.mic_denied = true; }),
     {{kPress, 0, {}}}},
    {"ListenerWithoutRecordingMutesAndStartsAtOnce",
     listener_env(),
     {{kPress,
       0,
       {A::mute(1), A::start(true, 1), A::escape_shortcut(true), A::notice(Notice::Listening)}}}},
    {"RecordingMainPageWaitsForTheMute",
     muting_env(),
     {{kPress, 0, {A::mute(1), A::escape_shortcut(true)}}}},
    {"SignedOutPageStartsWithoutCaptureOrNotice",
     env_of(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::SignedOut; }),
     {{kPress, 0, {A::start(false, 1), A::escape_shortcut(true)}}}},
    {"OfflinePageIsNotMuted",
     env_of(listener_env(), [](DictationEnv& e) { e.page_status = PageStatus::Offline; }),
     {{kPress, 0, {A::start(false, 1), A::escape_shortcut(true)}}}},
    {"RunNumbersCountUp",
     ready_env(),
     {ptt_start(0, 1),
      ptt_release(300, 1),
      {E::result_without_reason(Outcome::Text, 1),
       400,
       {A::deliver_text(), A::escape_shortcut(false)}},
      ptt_start(1'000, 2)}},
    {"RefusedStartUsesNoRunNumber",
     ready_env(),
     {{kPress,
       0,
       {A::problem(ProblemReason::MicrophonePermission)},
       with(ready_env(), [](DictationEnv& e) { e.mic_denied = true; })},
      {E::chord_released(), 100, {}},
      ptt_start(200, 1)}},
    {"ChordPressWhileRecordingPushToTalkDoesNothing",
     ready_env(),
     {ptt_start(0), {kPress, 100, {}}, {kRecord, 150, {}}}},
    {"ChordPressWhileWaitingDoesNothing",
     ready_env(),
     {ptt_start(0), ptt_release(300), {kPress, 400, {}}}},
    // A run cancelled by its mute check releases its mute before the new run
    // asks for its own.
    {"NewRunReleasesTheOldMuteFirst",
     muting_env(),
     {{kPress, 0, {A::mute(1), A::escape_shortcut(true)}},
      {E::mute_answer(Refusal::Other, true, 1),
       100,
       {A::start(true, 1), A::notice(Notice::Listening)}},
      {E::chord_pressed(),
       2'101,
       {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), A::escape_shortcut(false),
        A::unmute(1), A::mute(2), A::escape_shortcut(true)}}}},
};

PELU_SCRIPT_SUITE(StartRun, kStartScripts);

}  // namespace
}  // namespace pelu::dictation::test
