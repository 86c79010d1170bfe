#pragma once
// Everything a dictation run needs, owned by the supervisor thread alone: the
// state machine, the page channels, the microphone, the texts and the timings.
//
// Thread: "pelu-dictation" owns it; nothing else touches it. Other threads reach
// dictation only through DictationMsg.

#include <pelu/dictation/dictation_event.h>
#include <pelu/dictation/dictation_machine.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pelu/base/json.h"
#include "pelu/framework/app.h"
#include "pelu/framework/ipc.h"
#include "pelu/shell/dictation/dictation_kinds.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_services.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/dictation_ui.h"
#include "pelu/shell/dictation/insert_request.h"
#include "pelu/shell/dictation/secret_text.h"
#include "pelu/url/url.h"

namespace pelu::dictation {

using SteadyTime = std::chrono::steady_clock::time_point;
// The supervisor's monotonic clock; tests hand in one they advance.
using DictationClock = std::function<SteadyTime()>;

// A page's channel as the supervisor keeps it: the channel and the number the
// supervisor gave it when it was adopted, which tells a stale report about an
// earlier channel from one about the current channel.
struct PageChannel {
  fw::Channel channel;
  std::uint64_t generation = 0;
};

// The editor page's channel with the status that page last reported (a
// PageStatus byte; 2 offline until it reports).
struct EditorChannel {
  PageChannel page;
  std::uint8_t status = static_cast<std::uint8_t>(PageStatus::Offline);
};

// What the supervisor is built with at setup.
struct SupervisorInit {
  std::weak_ptr<fw::App> app;
  DictationSender self;  // a clone of the supervisor's own sender
  InsertSender insert;   // the insert worker's channel
  std::shared_ptr<DictationShared> shared;
  Url server_url;
  Url auth_url;
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<DictationShortcuts> shortcuts;
  DictationServices services;
  DictationClock clock;  // none: the steady clock
};

struct SupervisorState {
  explicit SupervisorState(SupervisorInit init);
  SupervisorState(const SupervisorState&) = delete;
  SupervisorState& operator=(const SupervisorState&) = delete;
  ~SupervisorState();

  // Releases the application handle, the senders, the channels and the listener
  // and the page texts; releases a running microphone; wipes the current result
  // text, the answer text and every queued editor text; ends the armed activity.
  // Runs once; the destructor calls it when the loop did not.
  void release();

  SteadyTime now() const { return clock(); }

  std::weak_ptr<fw::App> app;
  DictationSender self;
  InsertSender insert;
  std::shared_ptr<DictationShared> shared;
  Url server_url;
  Url auth_url;
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<DictationShortcuts> shortcuts;
  DictationServices services;
  DictationClock clock;

  DictationMachine machine;

  // The running microphone of the current run and the instant it started.
  std::unique_ptr<MicSession> mic;
  std::optional<SteadyTime> mic_started;

  Texts texts;  // the page texts of the notices and the answer panel
  // The current result's model text and search engine.
  std::optional<std::string> model;
  std::optional<SearchEngine> engine;

  // Texts waiting for the editor page, in order.
  std::deque<SecretText> editor_queue;
  // The current result text, held only while its actions run.
  HeldText result_text;

  // The answer shown in the answer panel, with the target application when known.
  struct AnswerRecord {
    SecretText text;
    bool pid_known = false;
    std::int32_t pid = 0;
  };
  std::optional<AnswerRecord> answer;

  // The selection read for a command run.
  struct SelectionRecord {
    std::optional<std::int32_t> pid;
    std::uint32_t run = 0;
    Editability editability = Editability::Unknown;
  };
  std::optional<SelectionRecord> selection;

  SteadyTime event_instant{};             // the instant of the event being stepped
  SteadyTime start{};                     // the supervisor's start: the machine's time 0
  std::optional<SteadyTime> run_started;  // the current run's start, for held_ms

  // A run and the instant of its stop.
  struct RunInstant {
    std::uint32_t run = 0;
    SteadyTime at{};
  };
  std::optional<RunInstant> stop_record;    // for answer_ms
  std::optional<RunInstant> insert_record;  // for release_to_insert_ms
  // The mute request and the instant its mute was first sent, for mute_ms.
  std::optional<RunInstant> mute_record;

  std::optional<SteadyTime> notice_deadline;

  std::optional<EditorChannel> editor_page;       // none while no editor page listens
  std::optional<PageChannel> page;                // the dictation page's channel
  std::optional<fw::Channel> recording_listener;  // the main page's recording listener
  std::uint64_t channel_generations = 0;          // the last number given to an adopted channel

  bool run_in_editor = false;   // the current run takes place in the editor (set by start)
  bool cleanup_failed = false;  // of the last delivered result

  // Follow-up events collected while an action list runs.
  std::deque<DictationEvent> follow_ups;
  bool running_actions = false;

  bool released = false;
};

}  // namespace pelu::dictation
