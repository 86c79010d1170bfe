// Cost of one dictation machine step: the tick of a running run (the most
// frequent step), a start that asks for the mute (the longest list) and a whole
// run from press to result.
#include <benchmark/benchmark.h>
#include <pelu/dictation/dictation_machine.h>

namespace {

using pelu::dictation::DictationEnv;
using pelu::dictation::DictationEvent;
using pelu::dictation::DictationMachine;
using pelu::dictation::Outcome;
using pelu::dictation::PageStatus;
using pelu::dictation::Refusal;

// The environment shared by all benchmarks here; BM_StartAskingForMute changes one flag of it.
DictationEnv env_for_bench() {
  DictationEnv env;
  env.enabled = true;
  env.chosen = true;
  env.page_present = true;
  env.may_insert = true;
  env.recording_listener = true;
  env.recording_active = true;
  env.page_status = PageStatus::Ready;
  return env;
}

// A capturing run whose mute was confirmed at 100 ms.
DictationMachine running_machine(const DictationEnv& env) {
  DictationMachine machine;
  machine.step(DictationEvent::chord_pressed(), 0, env);
  // The last argument is the run that the answer belongs to, here the first run of a fresh
  // machine; BM_WholeRun passes its run number in the same place.
  machine.step(DictationEvent::mute_answer(Refusal::Other, true, 1), 100, env);
  return machine;
}

void BM_TickWhileRecording(benchmark::State& state) {
  const DictationEnv env = env_for_bench();
  const DictationMachine running = running_machine(env);
  for (auto _ : state) {
    // Steps a copy, so that each iteration meets the same state instead of one already ticked; the
    // copy is part of the measured time.
    DictationMachine machine = running;
    auto actions = machine.step(DictationEvent::tick(), 600, env);
    benchmark::DoNotOptimize(actions);
  }
}
BENCHMARK(BM_TickWhileRecording);

// Differs from BM_TickWhileRecording only in the time of the tick: 900 ms after the mute answer
// instead of 500 ms.
void BM_TickWithKeepAlive(benchmark::State& state) {
  const DictationEnv env = env_for_bench();
  const DictationMachine running = running_machine(env);
  for (auto _ : state) {
    DictationMachine machine = running;
    auto actions = machine.step(DictationEvent::tick(), 1'000, env);
    benchmark::DoNotOptimize(actions);
  }
}
BENCHMARK(BM_TickWithKeepAlive);

void BM_StartAskingForMute(benchmark::State& state) {
  DictationEnv env = env_for_bench();
  // With no recording active yet at the press, the step is the start that asks for the mute.
  env.recording_active = false;
  for (auto _ : state) {
    DictationMachine machine;
    auto actions = machine.step(DictationEvent::chord_pressed(), 0, env);
    benchmark::DoNotOptimize(actions);
  }
}
BENCHMARK(BM_StartAskingForMute);

// Press, mute confirmation, ten ticks, release, result: 14 steps per iteration.
void BM_WholeRun(benchmark::State& state) {
  const DictationEnv env = env_for_bench();
  // One machine serves all iterations, so run numbers and times have to carry on from one to the
  // next.
  DictationMachine machine;
  std::uint64_t now = 0;
  for (auto _ : state) {
    // Must be read before the press, which starts the run with this number; the mute answer and
    // the result below both name it.
    const std::uint32_t run = machine.run_counter + 1;
    benchmark::DoNotOptimize(machine.step(DictationEvent::chord_pressed(), now, env));
    benchmark::DoNotOptimize(
        machine.step(DictationEvent::mute_answer(Refusal::Other, true, run), now + 50, env));
    for (int i = 1; i <= 10; ++i) {
      // Ticks fall at 100 to 1,000 ms after the press, before the release at 1,100 ms.
      benchmark::DoNotOptimize(
          machine.step(DictationEvent::tick(), now + 100 * static_cast<std::uint64_t>(i), env));
    }
    benchmark::DoNotOptimize(machine.step(DictationEvent::chord_released(), now + 1'100, env));
    benchmark::DoNotOptimize(
        machine.step(DictationEvent::result_without_reason(Outcome::Text, run), now + 1'500, env));
    // The result came at 1,500 ms, so the next press follows 500 ms later and time never runs
    // backwards.
    now += 2'000;
  }
  // 1 press + 1 mute answer + 10 ticks + 1 release + 1 result = 14, so the reported rate is in
  // steps.
  state.SetItemsProcessed(state.iterations() * 14);
}
BENCHMARK(BM_WholeRun);

}  // namespace

BENCHMARK_MAIN();
