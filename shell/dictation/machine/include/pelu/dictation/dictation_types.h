#pragma once
// The value kinds that dictation runs, results and notices are described with.
// Each enumerator keeps the number that travels in event and action words.

#include <cstdint>

namespace pelu::dictation {

// Milliseconds since the dictation supervisor started.
using TimeMs = std::uint64_t;

// Elapsed time from `since` to `now`; an earlier `now` gives 0.
constexpr TimeMs elapsed_ms(TimeMs now, TimeMs since) { return now > since ? now - since : 0; }

// How a run ended; the `kind` of the stop message sent to the page.
enum class RunKind : std::uint8_t { PushToTalk = 0, HandsFree = 1, Command = 2 };

// What a recording run is doing with the chord.
//  - PushToTalk: records while the chord is held.
//  - Command: a push-to-talk run whose chord got its extra modifier early.
//  - HandsFree: keeps recording after the chord is released.
//  - HandsFreeRelease: a hands-free run whose chord was pressed again; its next
//    release ends the run.
enum class RecordingKind : std::uint8_t {
  HandsFree = 0,
  HandsFreeRelease = 1,
  PushToTalk = 2,
  Command = 3,
};

// What the transcribing page made of a run.
enum class Outcome : std::uint8_t {
  Text = 0,
  Answer = 1,
  Search = 2,
  Empty = 3,
  Refused = 4,
  Error = 5,
};

// Why the page could not deliver; shown as a page-reason notice.
enum class PageReason : std::uint8_t {
  QuotaExceeded = 0,
  NoSubscription = 1,
  CannotTranscribe = 2,
  FeatureDisabled = 3,
  SignedOut = 4,
  Offline = 5,
  Timeout = 6,
  SearchDisabled = 7,
  NoCompliantModel = 8,
  AiFailed = 9,
  SelectionTooLong = 10,
  Failed = 11,
};

// The byte that stands for "no page reason" in a result event.
inline constexpr std::uint8_t kNoPageReason = 255;

// Why the main page refused to mute its recording.
enum class Refusal : std::uint8_t { InRoom = 0, Expired = 1, Other = 2 };

// Why the shell itself refused or ended a run; shown as a problem notice.
enum class ProblemReason : std::uint8_t {
  RecordingActive = 0,
  RecordingMuteFailed = 1,
  RecordingMuteLost = 2,
  RecordingInRoom = 3,
  InsertPermission = 4,
  MicrophonePermission = 5,
  MicrophoneFailed = 6,
  InsertFailed = 7,
  ResultReady = 8,
};

// The notice types of the indicator. CleanupFailed is raised by the supervisor,
// never by the machine.
enum class Notice : std::uint8_t {
  Listening = 0,
  ListeningHandsFree = 1,
  ListeningCommand = 2,
  Transcribing = 3,
  Working = 4,
  Empty = 5,
  Cancelled = 6,
  CleanupFailed = 7,
  PageReason = 8,
  ProblemReason = 9,
  Hide = 10,
};

// The status a listening page reports about itself.
enum class PageStatus : std::uint8_t { Ready = 0, SignedOut = 1, Offline = 2, Disabled = 3 };

}  // namespace pelu::dictation
