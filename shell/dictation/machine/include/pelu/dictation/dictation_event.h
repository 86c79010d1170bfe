#pragma once
// One input of the dictation state machine: a tag with two byte fields and a
// 32-bit id. Which fields mean something depends on the tag (see the makers);
// the others are zero. A plain value, used on any thread.

#include <pelu/dictation/dictation_types.h>

#include <cstdint>

namespace pelu::dictation {

enum class EventTag : std::uint8_t {
  ChordPressed = 0,
  ChordReleased = 1,
  Interrupted = 2,  // a key was typed or a foreign modifier pressed during the hold
  ChordExtra = 3,   // the chord got its extra modifier
  Space = 4,        // Space with the chord held
  Return = 5,       // Return or keypad Enter with the chord held
  Escape = 6,       // Escape with the chord held, or the Escape shortcut
  Record = 7,       // the editor's record button; a: 1 on, 0 off
  InsertLast = 8,   // insert the last text again
  Result = 9,       // a: PageReason or kNoPageReason, b: Outcome, id: run
  MicFailed = 10,
  SelectionUnreadable = 11,  // id: run
  PageGone = 12,
  MuteAnswer = 13,         // a: Refusal, b: 1 muted / 0 not muted, id: request
  RecordingListener = 14,  // the main page registered its recording listener
  Stop = 15,               // dictation switched off or the page disabled
  Tick = 16,
};

struct DictationEvent {
  EventTag tag = EventTag::Tick;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint32_t id = 0;

  friend constexpr bool operator==(const DictationEvent&, const DictationEvent&) = default;

  static constexpr DictationEvent of(EventTag tag) { return {tag, 0, 0, 0}; }
  static constexpr DictationEvent chord_pressed() { return of(EventTag::ChordPressed); }
  static constexpr DictationEvent chord_released() { return of(EventTag::ChordReleased); }
  static constexpr DictationEvent interrupted() { return of(EventTag::Interrupted); }
  static constexpr DictationEvent chord_extra() { return of(EventTag::ChordExtra); }
  static constexpr DictationEvent space() { return of(EventTag::Space); }
  static constexpr DictationEvent return_key() { return of(EventTag::Return); }
  static constexpr DictationEvent escape() { return of(EventTag::Escape); }
  static constexpr DictationEvent record(bool on) {
    return {EventTag::Record, static_cast<std::uint8_t>(on ? 1 : 0), 0, 0};
  }
  static constexpr DictationEvent insert_last() { return of(EventTag::InsertLast); }
  // A result with a page reason; use result_without_reason when the page gave none.
  static constexpr DictationEvent result(PageReason reason, Outcome outcome, std::uint32_t run) {
    return {EventTag::Result, static_cast<std::uint8_t>(reason), static_cast<std::uint8_t>(outcome),
            run};
  }
  static constexpr DictationEvent result_without_reason(Outcome outcome, std::uint32_t run) {
    return {EventTag::Result, kNoPageReason, static_cast<std::uint8_t>(outcome), run};
  }
  static constexpr DictationEvent mic_failed() { return of(EventTag::MicFailed); }
  static constexpr DictationEvent selection_unreadable(std::uint32_t run) {
    return {EventTag::SelectionUnreadable, 0, 0, run};
  }
  static constexpr DictationEvent page_gone() { return of(EventTag::PageGone); }
  static constexpr DictationEvent mute_answer(Refusal refusal, bool muted, std::uint32_t request) {
    return {EventTag::MuteAnswer, static_cast<std::uint8_t>(refusal),
            static_cast<std::uint8_t>(muted ? 1 : 0), request};
  }
  static constexpr DictationEvent recording_listener() { return of(EventTag::RecordingListener); }
  static constexpr DictationEvent stop() { return of(EventTag::Stop); }
  static constexpr DictationEvent tick() { return of(EventTag::Tick); }
};

static_assert(sizeof(DictationEvent) == 8, "an event is one 64-bit word");

}  // namespace pelu::dictation
