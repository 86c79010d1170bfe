#pragma once
// The dictation state machine: decides when a run starts, how it ends, whether
// the main page's recording must be muted first and which notice the user sees.
//
// `step` is a pure transition: it reads only the event, the time and the
// environment snapshot, changes the machine's own fields and returns the ordered
// actions. No clock, no I/O, no shared state.
//
// Thread: owned by the dictation supervisor thread and stepped only there; the
// type has no internal synchronisation. Debug builds assert it: the first thread
// that steps a machine (or a copy of one) owns it.

#include <pelu/base/thread_checker.h>
#include <pelu/dictation/dictation_action.h>
#include <pelu/dictation/dictation_env.h>
#include <pelu/dictation/dictation_event.h>
#include <pelu/dictation/dictation_types.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace pelu::dictation {

enum class MuteState : std::uint8_t { Requested = 0, Confirmed = 1, None = 2 };

// The main page's mute for the recording run `request`.
struct Mute {
  MuteState state = MuteState::None;
  TimeMs confirmed_at = 0;
  TimeMs last_sent_at = 0;
  TimeMs requested_at = 0;
  std::uint32_t request = 0;

  friend constexpr bool operator==(const Mute&, const Mute&) = default;
};

struct Idle {
  friend constexpr bool operator==(const Idle&, const Idle&) = default;
};

// A run that records. `capture`: the page was ready at the start, so the
// microphone is captured and streamed. `capturing`: the start action has been
// issued (false while the run waits for the main page's mute).
struct Recording {
  RecordingKind kind = RecordingKind::PushToTalk;
  bool capture = false;
  bool in_editor = false;
  bool capturing = false;
  std::uint32_t run = 0;
  TimeMs started = 0;

  friend constexpr bool operator==(const Recording&, const Recording&) = default;
};

// A stopped run whose result is awaited.
struct Waiting {
  RunKind kind = RunKind::PushToTalk;
  bool in_editor = false;
  std::uint32_t run = 0;
  TimeMs finished = 0;

  friend constexpr bool operator==(const Waiting&, const Waiting&) = default;
};

using Phase = std::variant<Idle, Recording, Waiting>;

// A refusal whose notice is held back until the chord has been held long enough.
struct Deferred {
  ProblemReason reason = ProblemReason::RecordingActive;
  TimeMs at = 0;

  friend constexpr bool operator==(const Deferred&, const Deferred&) = default;
};

// Time limits of a run, in milliseconds.
inline constexpr TimeMs kHandsFreeLimitMs = 600'000;
inline constexpr TimeMs kPushToTalkLimitMs = 300'000;
inline constexpr TimeMs kPushToTalkResultWaitMs = 25'000;
inline constexpr TimeMs kCommandResultWaitMs = 150'000;
inline constexpr TimeMs kOtherResultWaitMs = 50'000;  // hands-free runs and editor runs
inline constexpr TimeMs kMuteConfirmMs = 500;         // a start may wait this long for the mute
inline constexpr TimeMs kMuteLeaseMs = 2'000;         // a mute must be re-confirmed within this
inline constexpr TimeMs kMuteResendMs = 1'000;
inline constexpr TimeMs kDeferredShowMs = 1'000;  // hold time before a held-back refusal shows
inline constexpr TimeMs kShortPressMs = 250;      // a shorter push-to-talk press is cancelled
// In the first part of a push-to-talk hold the extra modifier makes it a command
// run and a typed key cancels it; a command run is cancelled by a typed key for longer.
inline constexpr TimeMs kPushToTalkEarlyMs = 300;
inline constexpr TimeMs kCommandInterruptMs = 1'000;
inline constexpr TimeMs kHandsFreeMinimumMs = 500;

struct DictationMachine {
  Mute mute;
  Phase phase = Idle{};
  std::optional<Deferred> deferred;
  std::uint32_t run_counter = 0;  // the last run's number; the first run is 1
  util::ThreadChecker owner_thread{"the dictation machine's owner"};  // no part of the value

  // One transition. The list is, in order: the run-limit actions, the mute-check
  // actions, the event's actions, the mute keep-alive and the mute release.
  ActionList step(const DictationEvent& event, TimeMs now, const DictationEnv& env);

  constexpr bool is_idle() const { return std::holds_alternative<Idle>(phase); }

  friend bool operator==(const DictationMachine&, const DictationMachine&) = default;
};

}  // namespace pelu::dictation
