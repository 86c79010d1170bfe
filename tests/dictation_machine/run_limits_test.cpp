// How long a run may record and how long it waits for its result.
#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

const auto kEscOn = A::escape_shortcut(true);
const auto kEscOff = A::escape_shortcut(false);
const auto kTranscribing = A::notice(Notice::Transcribing);
const auto kWorking = A::notice(Notice::Working);

std::vector<Step> timeout_at(TimeMs last_quiet, std::uint32_t run = 1) {
  return {
      {E::tick(), last_quiet, {}},
      {E::tick(), last_quiet + 1, {A::cancel(run), A::page_reason(PageReason::Timeout), kEscOff}}};
}

std::vector<Step> command_start() {
  return {ptt_start(0), {E::chord_extra(), 100, {A::notice(Notice::ListeningCommand)}}};
}

const std::vector<Script> kLimitScripts = {
    {"HandsFreeStopsAfter600000", ready_env(),
     hands_free_start() +
         std::vector<Step>{{E::tick(), 600'000, {}},
                           {E::tick(), 600'001, {A::stop(RunKind::HandsFree, 1), kTranscribing}}}},
    {"ArmedHandsFreeStopsAfter600000", ready_env(),
     hands_free_start() +
         std::vector<Step>{{E::chord_pressed(), 1'000, {}},
                           {E::tick(), 600'000, {}},
                           {E::tick(), 600'001, {A::stop(RunKind::HandsFree, 1), kTranscribing}},
                           {E::chord_released(), 600'100, {}}}},
    {"PushToTalkStopsAfter300000",
     ready_env(),
     {ptt_start(0),
      {E::tick(), 300'000, {}},
      {E::tick(), 300'001, {A::stop(RunKind::PushToTalk, 1), kTranscribing}}}},
    {"CommandStopsAfter300000", ready_env(),
     command_start() +
         std::vector<Step>{
             {E::tick(), 300'000, {}},
             {E::tick(), 300'001, {A::stop(RunKind::Command, 1), A::read_selection(1), kWorking}}}},
    // The limit acts before the event: the late release finds a stopped run.
    {"ReleasePastTheLimitStopsOnce",
     ready_env(),
     {ptt_start(0),
      {E::chord_released(), 300'001, {A::stop(RunKind::PushToTalk, 1), kTranscribing}}}},
    // A run still waiting for its mute is failed by its mute check long before;
    // when no step came in between, the limit turns into that failure.
    {"LimitOfARunThatNeverStartedIsAMuteFailure",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), kEscOn}},
      {E::tick(),
       300'001,
       {A::problem(ProblemReason::RecordingMuteFailed), kEscOff, A::unmute(1)}}}},
    {"PushToTalkWaits25000", ready_env(),
     std::vector<Step>{ptt_start(0), ptt_release(300)} + timeout_at(25'300)},
    {"CommandWaits150000", ready_env(),
     command_start() +
         std::vector<Step>{{E::chord_released(),
                            400,
                            {A::stop(RunKind::Command, 1), A::read_selection(1), kWorking}},
                           {E::tick(), 25'401, {}}} +
         timeout_at(150'400)},
    {"HandsFreeWaits50000", ready_env(),
     hands_free_start() +
         std::vector<Step>{{E::space(), 600, {A::stop(RunKind::HandsFree, 1), kTranscribing}}} +
         timeout_at(50'600)},
    {"EditorPushToTalkWaits50000", editor_env(),
     std::vector<Step>{ptt_start(0), ptt_release(300), {E::tick(), 25'301, {}}} +
         timeout_at(50'300)},
    {"EditorCommandWaits50000", editor_env(),
     command_start() +
         std::vector<Step>{
             {E::chord_released(), 400, {A::stop(RunKind::Command, 1), kTranscribing}}} +
         timeout_at(50'400)},
    // The timeout acts before the event, so a press right then starts run 2.
    {"TimeoutThenNewRun",
     ready_env(),
     {ptt_start(0),
      ptt_release(300),
      {E::chord_pressed(),
       25'301,
       {A::cancel(1), A::page_reason(PageReason::Timeout), kEscOff, A::start(true, 2), kEscOn,
        A::notice(Notice::Listening)}}}},
    {"ResultAtTheLastMomentCounts",
     ready_env(),
     {ptt_start(0),
      ptt_release(300),
      {E::result_without_reason(Outcome::Text, 1), 25'300, {A::deliver_text(), kEscOff}}}},
    {"ResultAfterTheTimeoutIsIgnored",
     ready_env(),
     {ptt_start(0),
      ptt_release(300),
      {E::result_without_reason(Outcome::Text, 1),
       25'301,
       {A::cancel(1), A::page_reason(PageReason::Timeout), kEscOff}}}},
};
PELU_SCRIPT_SUITE(RunLimits, kLimitScripts);

}  // namespace
}  // namespace pelu::dictation::test
