// Events from the pages, the microphone, the insert worker and the supervisor:
// the record button, paste-last, results, failures, page loss and stop.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

const auto kTranscribing = A::notice(Notice::Transcribing);
const auto kEscOn = A::escape_shortcut(true);
const auto kEscOff = A::escape_shortcut(false);
const auto kHide = A::notice(Notice::Hide);

// A hands-free run 1 from the editor's record button at `at`.
Step record_start(TimeMs at = 0) {
  return {E::record(true), at, {A::start(true, 1), kEscOn, A::notice(Notice::ListeningHandsFree)}};
}

// A command run 1 outside the editor, stopped at 400.
std::vector<Step> command_waiting() {
  return {ptt_start(0),
          {E::chord_extra(), 100, {A::notice(Notice::ListeningCommand)}},
          {E::chord_released(),
           400,
           {A::stop(RunKind::Command, 1), A::read_selection(1), A::notice(Notice::Working)}}};
}

// A push-to-talk run 1 stopped at 300.
std::vector<Step> ptt_waiting() { return {ptt_start(0), ptt_release(300)}; }

std::vector<Step> then(const std::vector<Step>& opening, const std::vector<Step>& rest) {
  return opening + rest;
}

const std::vector<Script> kRecordScripts = {
    {"StopEndsEditorHandsFreeAfter500",
     editor_env(),
     {record_start(), {E::record(false), 500, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
    {"StopCancelsEditorHandsFreeBefore500",
     editor_env(),
     {record_start(),
      {E::record(false), 499, {A::cancel(1), A::notice(Notice::Cancelled), kEscOff}}}},
    {"StopEndsEditorPushToTalk",
     editor_env(),
     {ptt_start(0), {E::record(false), 100, {A::stop(RunKind::PushToTalk, 1), kTranscribing}}}},
    {"StopEndsEditorCommandAsTranscription",
     editor_env(),
     {ptt_start(0),
      {E::chord_extra(), 50, {A::notice(Notice::ListeningCommand)}},
      {E::record(false), 100, {A::stop(RunKind::Command, 1), kTranscribing}}}},
    {"StopEndsArmedHandsFree",
     editor_env(),
     {record_start(),
      {E::chord_pressed(), 600, {}},
      {E::record(false), 700, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
    {"StopNeverEndsARunOutsideTheEditor",
     ready_env(),
     {ptt_start(0), {E::record(false), 600, {}}, ptt_release(700)}},
    {"StopInIdleOrWaitingDoesNothing",
     editor_env(),
     {{E::record(false), 0, {}},
      record_start(10),
      {E::record(false), 600, {A::stop(RunKind::HandsFree, 1), kTranscribing}},
      {E::record(false), 700, {}}}},
    {"StartWhileWaitingDoesNothing",
     editor_env(),
     {record_start(),
      {E::record(false), 600, {A::stop(RunKind::HandsFree, 1), kTranscribing}},
      {E::record(true), 700, {}}}},
    // A value other than 1 (on) or 0 (off) is no command: no run starts, none stops.
    {"ValueOtherThanOnOrOffDoesNothing",
     editor_env(),
     {{{EventTag::Record, 2, 0, 0}, 0, {}},
      {{EventTag::Record, 255, 0, 0}, 10, {}},
      record_start(20),
      {{EventTag::Record, 2, 0, 0}, 600, {}},
      {E::record(false), 700, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
};
PELU_SCRIPT_SUITE(RecordButton, kRecordScripts);

const std::vector<Script> kInsertLastScripts = {
    {"IdleInserts", ready_env(), {{E::insert_last(), 0, {A::insert_last()}}}},
    {"IdleWithoutPermissionExplains",
     with(ready_env(), [](DictationEnv& e) { e.may_insert = false; }),
     {{E::insert_last(), 0, {A::problem(ProblemReason::InsertPermission)}}}},
    {"SwitchedOffDoesNothing",
     with(ready_env(), [](DictationEnv& e) { e.enabled = false; }),
     {{E::insert_last(), 0, {}}}},
    {"DisabledPageDoesNothing",
     with(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::Disabled; }),
     {{E::insert_last(), 0, {}}}},
    {"WaitingRunIsCancelledFirst", ready_env(),
     then(ptt_waiting(),
          {{E::insert_last(), 400, {A::cancel(1), kHide, kEscOff, A::insert_last()}}})},
    {"RecordingDoesNothing", ready_env(), {ptt_start(0), {E::insert_last(), 100, {}}}},
};
PELU_SCRIPT_SUITE(InsertLast, kInsertLastScripts);

const auto kText = Outcome::Text;
const std::vector<Script> kResultScripts = {
    {"IdleIgnores", ready_env(), {{E::result_without_reason(kText, 1), 0, {}}}},
    {"OtherRunIgnored", ready_env(),
     then(ptt_waiting(),
          {{E::result_without_reason(kText, 2), 400, {}},
           {E::result_without_reason(kText, 1), 500, {A::deliver_text(), kEscOff}}})},
    {"WhileWaitingForMuteIgnored",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}},
      {E::result(PageReason::Failed, Outcome::Error, 1), 100, {}}}},
    {"DuringRecordingEndsTheRun",
     ready_env(),
     {ptt_start(0),
      {E::result(PageReason::QuotaExceeded, Outcome::Error, 1),
       100,
       {A::stop_microphone(), A::page_reason(PageReason::QuotaExceeded), kEscOff}}}},
    {"DuringRecordingWithoutReasonReadsFailed",
     ready_env(),
     {ptt_start(0),
      {E::result_without_reason(Outcome::Error, 1),
       100,
       {A::stop_microphone(), A::page_reason(PageReason::Failed), kEscOff}}}},
    {"TextIsDelivered", ready_env(),
     then(ptt_waiting(),
          {{E::result_without_reason(kText, 1), 400, {A::deliver_text(), kEscOff}}})},
    {"TextInEditorOnlyHides", editor_env(),
     then(ptt_waiting(), {{E::result_without_reason(kText, 1), 400, {kHide, kEscOff}}})},
    {"CommandAnswerShowsThePanel", ready_env(),
     then(command_waiting(), {{E::result_without_reason(Outcome::Answer, 1),
                               500,
                               {kHide, kEscOff, A::show_answer()}}})},
    {"CommandSearchOpensTheSearch", ready_env(),
     then(
         command_waiting(),
         {{E::result_without_reason(Outcome::Search, 1), 500, {kHide, kEscOff, A::web_search()}}})},
    {"CommandTextIsDelivered", ready_env(),
     then(command_waiting(),
          {{E::result_without_reason(kText, 1), 500, {A::deliver_text(), kEscOff}}})},
    {"PushToTalkAnswerShowsThePageReasonFailed", ready_env(),
     then(ptt_waiting(), {{E::result_without_reason(Outcome::Answer, 1),
                           400,
                           {A::page_reason(PageReason::Failed), kEscOff}}})},
    {"HandsFreeSearchShowsThePageReason", ready_env(),
     hands_free_start() +
         std::vector<Step>{{E::space(), 600, {A::stop(RunKind::HandsFree, 1), kTranscribing}},
                           {E::result(PageReason::SearchDisabled, Outcome::Search, 1),
                            700,
                            {A::page_reason(PageReason::SearchDisabled), kEscOff}}}},
    {"EditorCommandAnswerShowsThePageReason",
     editor_env(),
     {ptt_start(0),
      {E::chord_extra(), 50, {A::notice(Notice::ListeningCommand)}},
      {E::chord_released(), 400, {A::stop(RunKind::Command, 1), kTranscribing}},
      {E::result(PageReason::AiFailed, Outcome::Answer, 1),
       500,
       {A::page_reason(PageReason::AiFailed), kEscOff}}}},
    {"EmptyShowsEmpty", ready_env(),
     then(ptt_waiting(), {{E::result_without_reason(Outcome::Empty, 1),
                           400,
                           {A::notice(Notice::Empty), kEscOff}}})},
    {"RefusedShowsTheReason", ready_env(),
     then(ptt_waiting(), {{E::result(PageReason::NoSubscription, Outcome::Refused, 1),
                           400,
                           {A::page_reason(PageReason::NoSubscription), kEscOff}}})},
    {"ErrorShowsTheReason", ready_env(),
     then(ptt_waiting(), {{E::result(PageReason::CannotTranscribe, Outcome::Error, 1),
                           400,
                           {A::page_reason(PageReason::CannotTranscribe), kEscOff}}})},
    {"UnknownReasonReadsFailed", ready_env(),
     then(ptt_waiting(), {{{EventTag::Result, 77, static_cast<std::uint8_t>(Outcome::Error), 1},
                           400,
                           {A::page_reason(PageReason::Failed), kEscOff}}})},
    // An outcome byte that names no outcome is ignored; the run still waits.
    {"UnknownOutcomeIgnored", ready_env(),
     then(ptt_waiting(),
          {{{EventTag::Result, kNoPageReason, 6, 1}, 400, {}},
           {{EventTag::Result, kNoPageReason, 255, 1}, 410, {}},
           {E::result_without_reason(kText, 1), 500, {A::deliver_text(), kEscOff}}})},
    {"SecondResultIgnored", ready_env(),
     then(ptt_waiting(), {{E::result_without_reason(kText, 1), 400, {A::deliver_text(), kEscOff}},
                          {E::result_without_reason(kText, 1), 500, {}}})},
};
PELU_SCRIPT_SUITE(Result, kResultScripts);

const DictationEnv kSignedOut =
    with(ready_env(), [](DictationEnv& e) { e.page_status = PageStatus::SignedOut; });

const std::vector<Script> kFailureScripts = {
    {"MicFailedCancelsACapturingRun",
     ready_env(),
     {ptt_start(0),
      {E::mic_failed(),
       100,
       {A::cancel(1), A::problem(ProblemReason::MicrophoneFailed), kEscOff}}}},
    {"MicFailedIgnoredWithoutCapture",
     kSignedOut,
     {{E::chord_pressed(), 0, {A::start(false, 1), kEscOn}}, {E::mic_failed(), 100, {}}}},
    {"MicFailedIgnoredWhileWaitingForMute",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}}, {E::mic_failed(), 100, {}}}},
    {"MicFailedIgnoredWhileWaitingForResult", ready_env(),
     then(ptt_waiting(), {{E::mic_failed(), 400, {}}})},
    {"SelectionUnreadableCancelsItsRun", ready_env(),
     then(command_waiting(), {{E::selection_unreadable(2), 450, {}},
                              {E::selection_unreadable(1),
                               500,
                               {A::cancel(1), A::problem(ProblemReason::InsertFailed), kEscOff}}})},
    {"SelectionUnreadableWhileRecording",
     ready_env(),
     {ptt_start(0),
      {E::selection_unreadable(1),
       100,
       {A::cancel(1), A::problem(ProblemReason::InsertFailed), kEscOff}}}},
    {"SelectionUnreadableInIdleDoesNothing", ready_env(), {{E::selection_unreadable(0), 0, {}}}},
    // Run 1's late report reaches the machine while run 2 records: run 2 goes on.
    {"StaleSelectionUnreadableLeavesTheNextRun", ready_env(),
     then(command_waiting(),
          {{E::result_without_reason(Outcome::Answer, 1), 500, {kHide, kEscOff, A::show_answer()}},
           ptt_start(600, 2),
           {E::selection_unreadable(1), 700, {}},
           ptt_release(900, 2)})},
    {"PageGoneWhileRecording",
     ready_env(),
     {ptt_start(0),
      {E::page_gone(), 100, {A::stop_microphone(), A::page_reason(PageReason::Offline), kEscOff}}}},
    {"PageGoneWhileWaiting", ready_env(),
     then(ptt_waiting(), {{E::page_gone(),
                           400,
                           {A::stop_microphone(), A::page_reason(PageReason::Offline), kEscOff}}})},
    {"PageGoneWhileWaitingForMuteUnmutes",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}},
      {E::page_gone(),
       100,
       {A::stop_microphone(), A::page_reason(PageReason::Offline), kEscOff, A::unmute(1)}}}},
    {"PageGoneInIdleDoesNothing", ready_env(), {{E::page_gone(), 0, {}}}},
    {"StopCancelsRecording",
     ready_env(),
     {ptt_start(0), {E::stop(), 100, {A::cancel(1), kHide, kEscOff}}}},
    {"StopCancelsWaiting", ready_env(),
     then(ptt_waiting(), {{E::stop(), 400, {A::cancel(1), kHide, kEscOff}}})},
    {"StopInIdleDoesNothing", ready_env(), {{E::stop(), 0, {}}}},
    {"TickAddsNothing",
     ready_env(),
     {{E::tick(), 0, {}},
      ptt_start(10),
      {E::tick(), 110, {}},
      ptt_release(300),
      {E::tick(), 400, {}}}},
};
PELU_SCRIPT_SUITE(Failures, kFailureScripts);

}  // namespace
}  // namespace pelu::dictation::test
