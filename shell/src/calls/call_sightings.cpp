/*
 * Turns repeated snapshots of the apps using the microphone into prompt and close actions. The
 * table keeps one sighting per app, with its first and last time seen and whether it is settled; a
 * sighting that has been absent long enough is removed, so a later call starts afresh.
 */
#include "pelu/shell/calls/call_sightings.h"

#include <algorithm>

namespace pelu::shell {

using audio_capture::AppKind;

// Fractions are cut off, so 4.9 seconds count as 4. A time before the earlier one gives 0 instead
// of a negative span.
std::chrono::seconds whole_seconds_between(CallClock::time_point earlier,
                                           CallClock::time_point now) {
  if (now < earlier) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - earlier);
}

std::vector<CallAction> CallSightings::tick(std::span<const AppKind> detected, bool page_mic_active,
                                            CallGate gate, CallClock::time_point now) {
  std::vector<CallAction> queue;
  for (AppKind kind : detected) {
    // WebKit processes, this program's own web views among them, count as Safari:
    // while the main page uses the microphone, Safari's use is most likely ours.
    if (kind == AppKind::Safari && page_mic_active) continue;
    if (static_cast<std::uint8_t>(kind) > static_cast<std::uint8_t>(AppKind::Safari)) continue;
    auto it = std::find_if(table_.begin(), table_.end(),
                           [kind](const CallSighting& s) { return s.kind == kind; });
    if (it == table_.end()) {
      table_.push_back({kind, now, now, false});
      it = table_.end() - 1;
    }
    it->last_seen = now;
    if (it->prompted) continue;
    switch (gate) {
      case CallGate::Recording:
        // Marked without a prompt, so this call does not raise one after the recording ends
        // either.
        it->prompted = true;
        break;
      case CallGate::Focused:
        // Not marked, and first_seen keeps its value, so a prompt may follow at once when focus
        // leaves.
        break;
      case CallGate::Open:
        if (whole_seconds_between(it->first_seen, now) >= kPromptAfter) {
          it->prompted = true;
          queue.push_back({CallAction::Kind::Prompt, kind});
        }
        break;
    }
  }
  for (auto it = table_.begin(); it != table_.end();) {
    if (whole_seconds_between(it->last_seen, now) >= kExpireAfter) {
      queue.push_back({CallAction::Kind::Close, it->kind});
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return queue;
}

}  // namespace pelu::shell
