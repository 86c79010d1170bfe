// The environment snapshot, the time base, the tick rule and the order of one
// step's list.
#include <pelu/dictation/dictation_step.h>

#include <chrono>
#include <thread>

#include "machine_script.h"
#include "pelu/test/thread_checks.h"

namespace pelu::dictation::test {
namespace {

using namespace std::chrono_literals;

TEST(SnapshotEnv, FocusedReadyEditorTakesTheRun) {
  EnvSources sources;
  sources.enabled = true;
  sources.chosen = true;
  sources.dictation_page_listening = false;
  sources.page_status = 3;
  sources.editor_focused = true;
  sources.editor_status = 0;
  const DictationEnv env = snapshot_env(sources);
  EXPECT_TRUE(env.in_editor);
  EXPECT_TRUE(env.page_present);
  EXPECT_EQ(env.page_status, PageStatus::Ready);
  EXPECT_TRUE(env.enabled);
  EXPECT_TRUE(env.chosen);
}

struct PageCase {
  const char* name;
  bool editor_focused;
  std::optional<std::uint8_t> editor_status;
  bool page_listening;
  std::uint8_t page_status;
  bool page_present;
  PageStatus status;
};

class SnapshotEnvPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(SnapshotEnvPage, FallsBackToTheDictationPage) {
  const PageCase& c = GetParam();
  EnvSources sources;
  sources.editor_focused = c.editor_focused;
  sources.editor_status = c.editor_status;
  sources.dictation_page_listening = c.page_listening;
  sources.page_status = c.page_status;
  const DictationEnv env = snapshot_env(sources);
  EXPECT_FALSE(env.in_editor);
  EXPECT_EQ(env.page_present, c.page_present);
  EXPECT_EQ(env.page_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotEnvPage,
    ::testing::Values(
        PageCase{"EditorSignedOut", true, 1, true, 0, true, PageStatus::Ready},
        PageCase{"EditorUnfocused", false, 0, false, 1, false, PageStatus::SignedOut},
        PageCase{"NoEditorPage", true, std::nullopt, true, 2, true, PageStatus::Offline},
        PageCase{"Disabled", false, std::nullopt, true, 3, true, PageStatus::Disabled},
        PageCase{"UnknownStatusReadsOffline", false, std::nullopt, true, 4, true,
                 PageStatus::Offline},
        PageCase{"HighStatusReadsOffline", false, std::nullopt, false, 255, false,
                 PageStatus::Offline}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

TEST(SnapshotEnv, InsertPermissionFromEitherQuery) {
  EnvSources sources;
  EXPECT_FALSE(snapshot_env(sources).may_insert);
  sources.accessibility_trusted = true;
  EXPECT_TRUE(snapshot_env(sources).may_insert);
  sources.accessibility_trusted = false;
  sources.post_event_access = true;
  EXPECT_TRUE(snapshot_env(sources).may_insert);
}

TEST(SnapshotEnv, CopiesTheRecordingAndMicrophoneFlags) {
  EnvSources sources;
  sources.recording_active = true;
  sources.recording_listener = true;
  sources.mic_denied = true;
  const DictationEnv env = snapshot_env(sources);
  EXPECT_TRUE(env.recording_active);
  EXPECT_TRUE(env.recording_listener);
  EXPECT_TRUE(env.mic_denied);
  EXPECT_FALSE(env.enabled);
}

TEST(MachineTime, MillisecondsSinceTheStartSaturatingAtZero) {
  const auto start = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_EQ(machine_time_ms(start, start - 1ms), 0u);
  EXPECT_EQ(machine_time_ms(start, start), 0u);
  EXPECT_EQ(machine_time_ms(start, start + 1'500ms), 1'500u);
  EXPECT_EQ(machine_time_ms(start, start + 1'999us), 1u);
}

TEST(TickRule, TickDroppedOnlyWhileIdle) {
  DictationMachine machine;
  EXPECT_FALSE(dictation_steps_event(machine, E::tick()));
  EXPECT_TRUE(dictation_steps_event(machine, E::escape()));
  machine.step(E::chord_pressed(), 0, ready_env());
  EXPECT_TRUE(dictation_steps_event(machine, E::tick()));
  machine.step(E::chord_released(), 300, ready_env());
  EXPECT_TRUE(dictation_steps_event(machine, E::tick()));
}

TEST(TickRule, ATickSteppedInIdleKeepsTheDeferredProblem) {
  DictationMachine machine;
  const DictationEnv env = with(recording_alone_env(), [](DictationEnv& e) { e.chosen = false; });
  EXPECT_TRUE(machine.step(E::chord_pressed(), 0, env).empty());
  const DictationMachine before = machine;
  EXPECT_TRUE(machine.step(E::tick(), 500, env).empty());
  EXPECT_EQ(machine, before);
  EXPECT_EQ(machine.step(E::chord_released(), 1'000, env),
            ActionList{A::problem(ProblemReason::RecordingActive)});
}

// Steps where several stages act at once: limits first, then the mute checks,
// the event, the keep-alive and the release.
const std::vector<Script> kOrderScripts = {
    {"EventBeforeKeepAlive",
     listener_env(),
     {{E::chord_pressed(),
       0,
       {A::mute(1), A::start(true, 1), A::escape_shortcut(true), A::notice(Notice::Listening)}},
      {E::space(), 1'000, {A::notice(Notice::ListeningHandsFree), A::mute(1)}}}},
    {"LimitThenEventThenRelease",
     listener_env(),
     {{E::chord_pressed(),
       0,
       {A::mute(1), A::start(true, 1), A::escape_shortcut(true), A::notice(Notice::Listening)}},
      {E::tick(), 1'000, {A::mute(1)}},
      {E::chord_extra(),
       300'001,
       {A::stop(RunKind::PushToTalk, 1), A::notice(Notice::Transcribing), A::unmute(1)}}}},
    {"MuteCheckThenEventThenRelease",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), A::escape_shortcut(true)}},
      {E::return_key(),
       501,
       {A::problem(ProblemReason::RecordingMuteFailed), A::escape_shortcut(false),
        A::notice(Notice::Hide), A::toggle_editor(), A::unmute(1)}}}},
    // A run over its limit is stopped before its lost mute could cancel it.
    {"LimitBeforeMuteCheck",
     muting_env(),
     {{E::chord_pressed(), 0, {A::mute(1), A::escape_shortcut(true)}},
      {E::mute_answer(Refusal::Other, true, 1),
       100,
       {A::start(true, 1), A::notice(Notice::Listening)}},
      {E::tick(),
       300'001,
       {A::stop(RunKind::PushToTalk, 1), A::notice(Notice::Transcribing), A::unmute(1)}}}},
    {"TimeoutThenInsertLast",
     ready_env(),
     {ptt_start(0),
      ptt_release(300),
      {E::insert_last(),
       25'301,
       {A::cancel(1), A::page_reason(PageReason::Timeout), A::escape_shortcut(false),
        A::insert_last()}}}},
};
PELU_SCRIPT_SUITE(StepOrder, kOrderScripts);

}  // namespace
}  // namespace pelu::dictation::test

namespace pelu::dictation::test {
namespace {

// The machine belongs to the thread that steps it first; a copy may move on.
TEST(MachineOwner, AStepFromASecondThreadIsCaught) {
  if (!util::kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  pelu::test::CountThreadChecks checks;
  DictationMachine machine;
  (void)machine.step(E::tick(), 0, ready_env());
  DictationMachine copy = machine;
  std::thread([&] {
    (void)copy.step(E::tick(), 1, ready_env());
    EXPECT_EQ(checks.failures(), 0);
    (void)machine.step(E::tick(), 1, ready_env());
  }).join();
  EXPECT_EQ(checks.failures(), 1);
  EXPECT_EQ(checks.last_role(), "the dictation machine's owner");
}

}  // namespace
}  // namespace pelu::dictation::test
