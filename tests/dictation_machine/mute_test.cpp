// The main page's mute: the start that waits for it, its lease and keep-alive,
// its release, a refused mute and a listener that registers during a run.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

// The tables below copy these constants while they are being built. Objects in one file are
// initialised in the order they are defined, so these have to stay above the tables.
const auto kEscOn = A::escape_shortcut(true);
const auto kEscOff = A::escape_shortcut(false);
const auto kListening = A::notice(Notice::Listening);
const auto kTranscribing = A::notice(Notice::Transcribing);

// Run 1 pressed at 0 while the main page records: it waits for the mute.
Step waiting_press(TimeMs at = 0) { return {E::chord_pressed(), at, {A::mute(1), kEscOn}}; }

// The refusal only fills its field here; it is the `true` that makes this a confirmation. The
// default request is 1 because a mute request carries the number of its run, and a script's first
// run is 1.
E muted(std::uint32_t request = 1) { return E::mute_answer(Refusal::Other, true, request); }
E refused(Refusal refusal, std::uint32_t request = 1) {
  return E::mute_answer(refusal, false, request);
}

// Run 1 confirmed at `at` and capturing.
std::vector<Step> confirmed_run(TimeMs at = 100) {
  // `at` moves only the confirmation; the press, and with it the first mute request, stays at 0.
  // The lease rows depend on that difference, since they count the keep-alive from the request and
  // the loss from the confirmation.
  return {waiting_press(), {muted(), at, {A::start(true, 1), kListening}}};
}

// The wait for a confirmation lasts 500 ms from the press, inclusive: a tick at 500 gives nothing
// and one at 501 fails the run. A confirmation that arrives at 501 is itself the step that fails
// it. A failed wait gives no Cancel, because Start was never sent. When the main page only
// listens, Mute and Start come in the same step, and a confirmation after the Stop changes
// nothing. Space during the wait gives no action, but the notice shown at the start is then the
// hands-free one.
const std::vector<Script> kConfirmScripts = {
    {"ConfirmedAt499StartsTheRun",
     muting_env(),
     {waiting_press(), {muted(), 499, {A::start(true, 1), kListening}}}},
    {"NoConfirmationWithin500FailsTheRun",
     muting_env(),
     {waiting_press(),
      {E::tick(), 500, {}},
      {E::tick(), 501, {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    {"ConfirmationAfterTheDeadlineComesTooLate",
     muting_env(),
     {waiting_press(),
      {muted(), 501, {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    {"ConfirmationForAnotherRequestIgnored",
     muting_env(),
     {waiting_press(), {muted(2), 100, {}}, {muted(1), 200, {A::start(true, 1), kListening}}}},
    {"ConfirmationWithoutMuteIgnored", ready_env(), {ptt_start(0), {muted(1), 100, {}}}},
    {"ConfirmationWhileWaitingForResultIgnored",
     listener_env(),
     {{E::chord_pressed(), 0, {A::mute(1), A::start(true, 1), kEscOn, kListening}},
      {E::chord_released(), 300, {A::stop(RunKind::PushToTalk, 1), kTranscribing, A::unmute(1)}},
      {muted(1), 400, {}}}},
    {"KindChangedWhileWaitingShowsItsNotice",
     muting_env(),
     {waiting_press(),
      {E::space(), 100, {}},
      {muted(), 200, {A::start(true, 1), A::notice(Notice::ListeningHandsFree)}}}},
    {"RecordButtonRunConfirmed",
     with(muting_env(), [](DictationEnv& e) { e.in_editor = true; }),
     {{E::record(true), 0, {A::mute(1), kEscOn}},
      {muted(), 100, {A::start(true, 1), A::notice(Notice::ListeningHandsFree)}}}},
    {"ReconfirmationOfARunningRunAddsNothing", muting_env(),
     confirmed_run() + std::vector<Step>{{muted(), 600, {}}}},
};
// Each row's name becomes part of a test name, so within a table the names have to be unique and
// made of letters, digits and underscores.
PELU_SCRIPT_SUITE(MuteConfirmation, kConfirmScripts);

// Two clocks run here. The keep-alive counts from the last request: sent at 0, it is due at 1000,
// not at 999. The loss counts from the last confirmation and allows 2000 ms: confirmed at 100, the
// run survives a tick at 2100 and is cancelled at 2101, even though a request went out at 2100. A
// confirmation at 1050 moves that limit to 3050. In the row where recording starts without a mute,
// no Unmute is expected because no request was made. A step's own environment replaces the
// script's for that step only.
const std::vector<Script> kLeaseScripts = {
    {"ResentEverySecondAndLostAfter2000", muting_env(),
     confirmed_run(100) +
         std::vector<Step>{{E::tick(), 999, {}},
                           {E::tick(), 1'000, {A::mute(1)}},
                           {E::tick(), 1'999, {}},
                           {E::tick(), 2'100, {A::mute(1)}},
                           {E::tick(),
                            2'101,
                            {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), kEscOff,
                             A::unmute(1)}}}},
    {"ReconfirmationExtendsTheLease", muting_env(),
     confirmed_run(100) +
         std::vector<Step>{{E::tick(), 1'000, {A::mute(1)}},
                           {muted(), 1'050, {}},
                           {E::tick(), 3'000, {A::mute(1)}},
                           {E::tick(), 3'050, {}},
                           {E::tick(),
                            3'051,
                            {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), kEscOff,
                             A::unmute(1)}}}},
    {"LeaseMattersOnlyWhileTheMainPageRecords",
     listener_env(),
     {{E::chord_pressed(), 0, {A::mute(1), A::start(true, 1), kEscOn, kListening}},
      {E::tick(), 1'000, {A::mute(1)}},
      {E::tick(), 1'500, {}},
      {E::tick(), 2'600, {A::mute(1)}},
      {E::tick(), 3'600, {A::mute(1)}},
      // The main page starts recording; the request of 0 ms is the reference.
      {E::tick(),
       3'700,
       {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), kEscOff, A::unmute(1)},
       muting_env()}}},
    {"RecordingStartedWithoutMuteCancels",
     ready_env(),
     {ptt_start(0),
      {E::tick(),
       100,
       {A::cancel(1), A::problem(ProblemReason::RecordingActive), kEscOff},
       recording_alone_env()}}},
    {"ReleasedWhenTheRunStops", muting_env(),
     confirmed_run() +
         std::vector<Step>{{E::chord_released(),
                            400,
                            {A::stop(RunKind::PushToTalk, 1), kTranscribing, A::unmute(1)}},
                           {E::tick(), 2'000, {}}}},
    {"NoKeepAliveBeforeTheStart",
     muting_env(),
     {waiting_press(),
      {E::tick(), 400, {}},
      {muted(), 450, {A::start(true, 1), kListening}},
      {E::tick(), 999, {}},
      {E::tick(), 1'000, {A::mute(1)}}}},
};
PELU_SCRIPT_SUITE(MuteLease, kLeaseScripts);

// Before the start a refusal gives no Cancel, since the page was never told to start; while
// capturing, Cancel comes first. InRoom keeps its own reason in both states, while the other
// refusals read as a failed mute before the start and a lost one after it. Without a stored
// choice, a refusal at 100 only turns Escape off and unmutes; a release at 1000 then shows the
// problem and one at 999 shows nothing. Hands-free, command and capturing runs show it at once.
// The row with answer byte 2 spells out its event because muted() and refused() cannot produce
// that byte.
const std::vector<Script> kRefusedScripts = {
    {"InRoomBeforeTheStart",
     muting_env(),
     {waiting_press(),
      {refused(Refusal::InRoom),
       100,
       {A::problem(ProblemReason::RecordingInRoom), kEscOff, A::unmute(1)}}}},
    {"ExpiredBeforeTheStartIsAMuteFailure",
     muting_env(),
     {waiting_press(),
      {refused(Refusal::Expired),
       100,
       {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    {"OtherWhileCapturingIsALostMute", muting_env(),
     confirmed_run() +
         std::vector<Step>{{refused(Refusal::Other),
                            600,
                            {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), kEscOff,
                             A::unmute(1)}}}},
    {"InRoomWhileCapturing", muting_env(),
     confirmed_run() + std::vector<Step>{{refused(Refusal::InRoom),
                                          600,
                                          {A::cancel(1), A::problem(ProblemReason::RecordingInRoom),
                                           kEscOff, A::unmute(1)}}}},
    {"ForAnotherRequestIgnored",
     muting_env(),
     {waiting_press(), {refused(Refusal::InRoom, 7), 100, {}}}},
    // Only 1 confirms the mute; any other answer byte is a refusal.
    {"AnswerOtherThanOneIsNoConfirmation",
     muting_env(),
     {waiting_press(),
      {{EventTag::MuteAnswer, static_cast<std::uint8_t>(Refusal::Other), 2, 1},
       100,
       {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    // A push-to-talk press without a stored choice: the refusal waits for the
    // release, measured from the press.
    {"WithoutChoiceIsHeldBackUntilTheRelease",
     with(muting_env(), [](DictationEnv& e) { e.chosen = false; }),
     {waiting_press(),
      {refused(Refusal::InRoom), 100, {kEscOff, A::unmute(1)}},
      {E::tick(), 500, {}},
      {E::chord_released(), 1'000, {A::problem(ProblemReason::RecordingInRoom)}}}},
    {"WithoutChoiceShortHoldShowsNothing",
     with(muting_env(), [](DictationEnv& e) { e.chosen = false; }),
     {waiting_press(),
      {refused(Refusal::Expired), 100, {kEscOff, A::unmute(1)}},
      {E::chord_released(), 999, {}}}},
    {"WithoutChoiceHandsFreeIsShownAtOnce",
     with(muting_env(), [](DictationEnv& e) { e.chosen = false; }),
     {waiting_press(),
      {E::space(), 50, {}},
      {refused(Refusal::Expired),
       100,
       {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    {"WithoutChoiceCommandIsShownAtOnce",
     with(muting_env(), [](DictationEnv& e) { e.chosen = false; }),
     {waiting_press(),
      {E::chord_extra(), 50, {}},
      {refused(Refusal::InRoom),
       100,
       {A::problem(ProblemReason::RecordingInRoom), kEscOff, A::unmute(1)}}}},
    {"WithoutChoiceCapturingIsShownAtOnce",
     with(muting_env(), [](DictationEnv& e) { e.chosen = false; }),
     confirmed_run() + std::vector<Step>{{refused(Refusal::InRoom),
                                          600,
                                          {A::cancel(1), A::problem(ProblemReason::RecordingInRoom),
                                           kEscOff, A::unmute(1)}}}},
};
PELU_SCRIPT_SUITE(RefusedMute, kRefusedScripts);

// On this page the press starts a run without capture and sends no mute, although a listener is
// present; the mute goes out only when a listener registers during the run.
const DictationEnv kSignedOutListener =
    with(listener_env(), [](DictationEnv& e) { e.page_status = PageStatus::SignedOut; });

// Registering during a recording run sends a request and restarts the keep-alive from that moment:
// registered at 200, the next one is due at 1200. Registering again also restarts the loss limit.
// The run confirmed at 100 would be lost at 2101, but after the request at 1500 it lasts through
// 3500 and is lost at 3501. When the machine is idle or waiting for a result, registering gives no
// action.
const std::vector<Script> kListenerScripts = {
    {"RegisteredDuringARunAsksForTheMute",
     ready_env(),
     {ptt_start(0),
      {E::recording_listener(), 200, {A::mute(1)}},
      {E::tick(), 1'199, {}},
      {E::tick(), 1'200, {A::mute(1)}},
      {E::chord_released(),
       1'300,
       {A::stop(RunKind::PushToTalk, 1), kTranscribing, A::unmute(1)}}}},
    {"RegisteredOnANotReadyPageStillMutes",
     kSignedOutListener,
     {{E::chord_pressed(), 0, {A::start(false, 1), kEscOn}},
      {E::recording_listener(), 100, {A::mute(1)}},
      {muted(), 200, {}}}},
    {"RegisteredAgainRestartsTheRequest", muting_env(),
     confirmed_run(100) +
         std::vector<Step>{{E::recording_listener(), 1'500, {A::mute(1)}},
                           {E::tick(), 3'500, {A::mute(1)}},
                           {E::tick(),
                            3'501,
                            {A::cancel(1), A::problem(ProblemReason::RecordingMuteLost), kEscOff,
                             A::unmute(1)}}}},
    {"RegisteredInIdleDoesNothing", ready_env(), {{E::recording_listener(), 0, {}}}},
    {"RegisteredWhileWaitingDoesNothing",
     ready_env(),
     {ptt_start(0), ptt_release(300), {E::recording_listener(), 400, {}}}},
};
PELU_SCRIPT_SUITE(RecordingListener, kListenerScripts);

}  // namespace
}  // namespace pelu::dictation::test
