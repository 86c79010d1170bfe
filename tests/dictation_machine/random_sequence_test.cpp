// Seeded random event sequences over changing environments, checking what must
// hold after every step whatever the events: one run at a time, each run started
// and stopped at most once and left alone after its cancel, every mute released
// once its run stops recording, the Escape shortcut off whenever the machine is
// idle, and each list in the order of its stages.
#include <pelu/dictation/dictation_step.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>

#include "machine_script.h"

namespace pelu::dictation::test {
namespace {

std::optional<std::uint32_t> run_of(const Phase& phase) {
  if (const auto* rec = std::get_if<Recording>(&phase)) return rec->run;
  if (const auto* waiting = std::get_if<Waiting>(&phase)) return waiting->run;
  return std::nullopt;
}

std::optional<std::uint32_t> recording_run(const Phase& phase) {
  if (const auto* rec = std::get_if<Recording>(&phase)) return rec->run;
  return std::nullopt;
}

bool is_run_action(ActionTag tag) {
  return tag == ActionTag::Start || tag == ActionTag::Stop || tag == ActionTag::ReadSelection ||
         tag == ActionTag::Cancel;
}

// What the executor would have seen so far, with the checks of every step.
class Observer {
 public:
  void check_step(const DictationMachine& before, const ActionList& actions,
                  const DictationMachine& after) {
    const auto old_run = run_of(before.phase);
    const auto new_run = run_of(after.phase);
    std::set<std::uint32_t> outstanding_before = outstanding_;
    bool new_run_seen = false;

    for (std::size_t i = 0; i < actions.size(); ++i) {
      const DictationAction& action = actions[i];
      SCOPED_TRACE(::testing::Message()
                   << "action " << i << " " << ::testing::PrintToString(action));
      ASSERT_LE(static_cast<int>(action.tag), static_cast<int>(ActionTag::Unmute));

      if (is_run_action(action.tag) || action.tag == ActionTag::Mute) {
        // Nothing reaches a run after its cancel.
        EXPECT_FALSE(cancelled_.contains(action.id));
      }
      if (is_run_action(action.tag)) {
        // Only the run the step began with and the run it ended with appear,
        // the old one entirely before the new one.
        const bool is_old = old_run && action.id == *old_run;
        const bool is_new = new_run && action.id == *new_run && old_run != new_run;
        EXPECT_TRUE(is_old || is_new);
        if (is_new) new_run_seen = true;
        if (is_old) {
          EXPECT_FALSE(new_run_seen) << "old run's action after the new run's";
        }
      }

      switch (action.tag) {
        case ActionTag::Start:
          EXPECT_FALSE(started_.contains(action.id)) << "second start";
          EXPECT_GT(action.id, last_started_) << "run numbers go up";
          EXPECT_TRUE(new_run && action.id == *new_run);
          started_.insert(action.id);
          last_started_ = action.id;
          break;
        case ActionTag::Stop:
          EXPECT_TRUE(started_.contains(action.id)) << "stop before start";
          EXPECT_FALSE(stopped_.contains(action.id)) << "second stop";
          stopped_.insert(action.id);
          break;
        case ActionTag::ReadSelection:
          EXPECT_TRUE(stopped_.contains(action.id));
          EXPECT_EQ(action.id, last_stopped_in_list(actions, i));
          break;
        case ActionTag::Cancel:
          EXPECT_TRUE(started_.contains(action.id)) << "cancel of a run the page never saw";
          cancelled_.insert(action.id);
          break;
        case ActionTag::ShowNotice:
          EXPECT_LE(action.a, static_cast<std::uint8_t>(Notice::Hide));
          EXPECT_NE(action.a, static_cast<std::uint8_t>(Notice::CleanupFailed));
          break;
        case ActionTag::EscapeShortcut:
          escape_on_ = action.a != 0;
          break;
        case ActionTag::Mute:
          // One mute at a time: an old request is released before a new one.
          EXPECT_TRUE(outstanding_.empty() || outstanding_.contains(action.id));
          if (outstanding_before.contains(action.id) && outstanding_.contains(action.id)) {
            // A repeated request (keep-alive or a re-registered listener) ends the list.
            EXPECT_EQ(i + 1, actions.size());
          }
          outstanding_.insert(action.id);
          break;
        case ActionTag::Unmute:
          EXPECT_TRUE(outstanding_.contains(action.id)) << "unmute without mute";
          outstanding_.erase(action.id);
          // Nothing after the release concerns that request's run.
          for (std::size_t j = i + 1; j < actions.size(); ++j) {
            if (is_run_action(actions[j].tag) || actions[j].tag == ActionTag::Mute) {
              EXPECT_NE(actions[j].id, action.id);
            }
          }
          break;
        default:
          break;
      }
    }

    // The machine's mute is exactly the request the main page was last asked for,
    // and it belongs to the recording run.
    const auto recording = recording_run(after.phase);
    if (after.mute.state == MuteState::None) {
      EXPECT_TRUE(outstanding_.empty());
    } else {
      EXPECT_EQ(outstanding_, std::set<std::uint32_t>{after.mute.request});
      EXPECT_TRUE(recording && *recording == after.mute.request);
    }
    EXPECT_EQ(escape_on_, !after.is_idle());
    if (new_run) {
      EXPECT_EQ(*new_run, after.run_counter);
    }
  }

  bool escape_on() const { return escape_on_; }
  bool any_outstanding() const { return !outstanding_.empty(); }
  std::size_t runs_started() const { return started_.size(); }

 private:
  static std::uint32_t last_stopped_in_list(const ActionList& actions, std::size_t before) {
    for (std::size_t j = before; j-- > 0;) {
      if (actions[j].tag == ActionTag::Stop) return actions[j].id;
    }
    return 0;
  }

  std::set<std::uint32_t> started_, stopped_, cancelled_, outstanding_;
  std::uint32_t last_started_ = 0;
  bool escape_on_ = false;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed), sources_(usable()) {}

  // Mostly a usable setting, now and then one thing changed, and back again.
  DictationEnv next_env() {
    if (chance(0.08)) sources_ = usable();
    if (chance(0.1)) {
      switch (pick(11)) {
        case 0:
          sources_.enabled = !sources_.enabled;
          break;
        case 1:
          sources_.chosen = !sources_.chosen;
          break;
        case 2:
          sources_.dictation_page_listening = !sources_.dictation_page_listening;
          break;
        case 3:
          sources_.page_status = static_cast<std::uint8_t>(pick(6));
          break;
        case 4:
          sources_.editor_focused = !sources_.editor_focused;
          break;
        case 5:
          sources_.editor_status =
              chance(0.3) ? std::nullopt : std::optional<std::uint8_t>(pick(4));
          break;
        case 6:
          sources_.recording_active = !sources_.recording_active;
          break;
        case 7:
          sources_.recording_listener = !sources_.recording_listener;
          break;
        case 8:
          sources_.accessibility_trusted = !sources_.accessibility_trusted;
          break;
        case 9:
          sources_.post_event_access = !sources_.post_event_access;
          break;
        default:
          sources_.mic_denied = !sources_.mic_denied;
          break;
      }
    }
    return snapshot_env(sources_);
  }

  // Mostly the short times the chord rules are about, now and then one of the
  // long limits; sometimes a key instant a little before the last step.
  TimeMs next_time(TimeMs now) {
    static constexpr std::array<TimeMs, 15> kShort = {0,   1,   50,  100, 249,   250,   299,  300,
                                                      499, 500, 501, 999, 1'000, 1'001, 2'001};
    static constexpr std::array<TimeMs, 5> kLong = {25'001, 50'001, 150'001, 300'001, 600'001};
    if (chance(0.05)) return now - std::min<TimeMs>(now, pick(60));
    if (chance(0.03)) return now + kLong[pick(kLong.size())];
    return now + kShort[pick(kShort.size())];
  }

  DictationEvent next_event(const DictationMachine& machine) {
    // Weights per tag, in tag order: the chord and the page's answers dominate.
    static constexpr std::array<int, 17> kWeights = {10, 10, 3, 5, 5, 2, 2, 5, 2,
                                                     12, 1,  2, 1, 8, 2, 1, 30};
    std::discrete_distribution<int> tags(kWeights.begin(), kWeights.end());
    const auto tag = static_cast<EventTag>(tags(rng_));
    DictationEvent event = E::of(tag);
    switch (tag) {
      case EventTag::Record:
        event.a = static_cast<std::uint8_t>(pick(3));
        break;
      case EventTag::Result:
        event.a = chance(0.3) ? kNoPageReason : static_cast<std::uint8_t>(pick(14));
        event.b = static_cast<std::uint8_t>(pick(7));
        event.id = some_id(machine);
        break;
      case EventTag::SelectionUnreadable:
        event.id = some_id(machine);
        break;
      case EventTag::MuteAnswer:
        event.a = static_cast<std::uint8_t>(pick(4));
        event.b = static_cast<std::uint8_t>(chance(0.8) ? 1 : 0);
        event.id = chance(0.8) ? machine.mute.request : some_id(machine);
        break;
      default:
        break;
    }
    return event;
  }

 private:
  std::uint32_t some_id(const DictationMachine& machine) {
    const std::uint32_t current = run_of(machine.phase).value_or(machine.run_counter);
    switch (pick(8)) {
      case 0:
        return current + 1;
      case 1:
        return current > 0 ? current - 1 : 0;
      default:
        return current;
    }
  }

  static EnvSources usable() {
    EnvSources sources;
    sources.enabled = true;
    sources.chosen = true;
    sources.dictation_page_listening = true;
    sources.page_status = 0;
    sources.accessibility_trusted = true;
    return sources;
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::mt19937_64 rng_;
  EnvSources sources_;
};

class RandomSequences : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomSequences, KeepTheInvariants) {
  constexpr int kSequences = 40;
  constexpr int kSteps = 500;
  std::size_t runs = 0;
  std::array<int, 14> seen{};  // actions given, by tag
  for (int s = 0; s < kSequences; ++s) {
    const std::uint64_t seed = GetParam() * 1'000 + static_cast<std::uint64_t>(s);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator gen(seed);
    Observer observer;
    DictationMachine machine;
    TimeMs now = 0;
    for (int i = 0; i < kSteps; ++i) {
      const DictationEvent event = gen.next_event(machine);
      now = gen.next_time(now);
      const DictationEnv env = gen.next_env();
      SCOPED_TRACE(::testing::Message() << "step " << i << " at " << now << " event "
                                        << ::testing::PrintToString(event));
      if (!dictation_steps_event(machine, event)) continue;
      const DictationMachine before = machine;
      DictationMachine twin = machine;
      const ActionList actions = machine.step(event, now, env);
      // Pure: the same state, event, time and environment give the same step.
      ASSERT_EQ(twin.step(event, now, env), actions);
      ASSERT_EQ(twin, machine);
      observer.check_step(before, actions, machine);
      for (const DictationAction& action : actions) ++seen[static_cast<std::size_t>(action.tag)];
      if (::testing::Test::HasFailure()) return;
    }
    // Switching dictation off ends whatever runs and releases the mute.
    const DictationMachine before = machine;
    const ActionList actions = machine.step(E::stop(), now, DictationEnv{});
    observer.check_step(before, actions, machine);
    EXPECT_TRUE(machine.is_idle());
    EXPECT_FALSE(observer.escape_on());
    EXPECT_FALSE(observer.any_outstanding());
    runs += observer.runs_started();
    if (::testing::Test::HasFailure()) return;
  }
  // The checks mean something only when the sequences reach runs that stop,
  // deliver, get cancelled and mute the main page.
  EXPECT_GT(runs, static_cast<std::size_t>(kSequences));
  for (const ActionTag tag : {ActionTag::Stop, ActionTag::Cancel, ActionTag::DeliverText,
                              ActionTag::Mute, ActionTag::Unmute}) {
    EXPECT_GT(seen[static_cast<std::size_t>(tag)], 0)
        << "never gave action " << print_detail::action_tag(tag);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequences, ::testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
}  // namespace pelu::dictation::test
