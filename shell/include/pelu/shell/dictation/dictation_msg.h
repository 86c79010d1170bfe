#pragma once
// DictationMsg: the only input of the dictation supervisor, and the handle
// through which the rest of the program sends it.
//
// Every message is one alternative of the variant, in the order of its tag
// (dictation_msg_tag gives the number). Texts travel as SecretText, so a message
// that is dropped unread still wipes them.
//
// Thread: messages are plain values that move between threads; a
// DictationSender may be copied and used from any thread.

#include <pelu/dictation/dictation_types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "pelu/framework/ipc.h"
#include "pelu/shell/dictation/dictation_kinds.h"
#include "pelu/shell/dictation/msg_queue.h"
#include "pelu/shell/dictation/secret_text.h"

namespace pelu::dictation {

struct DictationShared;

namespace msg {

// 0: a key change seen by the key watcher, at the monotonic instant of the change.
struct KeyEvent {
  KeyKind kind = KeyKind::ChordDown;
  std::chrono::steady_clock::time_point at{};
};
// 1: the Escape shortcut.
struct EscapeShortcut {};
// 2: the paste-last shortcut.
struct PasteLast {};
// 3: a page registered its channel (desktop_dictation_listen); `editor`: the
// caller is the window dictation-editor.
struct Listen {
  bool editor = false;
  fw::Channel channel;
};
// 4: a page reported its status and texts (desktop_dictation_status).
struct Status {
  PageStatus status = PageStatus::Offline;
  bool editor = false;
  Texts texts;
};
// 5: a run's result (desktop_dictation_result).
struct Result {
  std::optional<PageReason> reason;
  Outcome outcome = Outcome::Error;
  bool cleanup_failed = false;
  std::uint32_t run = 0;
  SecretText text;
  std::optional<std::string> model;
  std::optional<SearchEngine> engine;
};
// 6: the insert worker read the frontmost application's selection for a run.
// For an unreadable selection only `run` and `located` mean something.
struct Selection {
  std::uint32_t run = 0;
  std::optional<std::int32_t> pid;  // the frontmost application, when known
  SelectionMark located = SelectionMark::NotLocated;
  std::int64_t location = 0;  // the selection's start, in UTF-16 units
  SecretText text;
  Editability editability = Editability::Unknown;
};
// 7: the user's choice in the answer panel (desktop_dictation_answer).
struct Answer {
  AnswerAction action = AnswerAction::Close;
};
// 8: the editor's record button (desktop_dictation_record).
struct Record {
  bool active = false;
};
// 9: the main page asked for the dictation settings.
struct MainAsksSettings {};
// 10: the restore shortcut.
struct RestoreOriginal {};
// 11: the insert worker put the replaced text back, or failed to.
struct Restored {
  bool succeeded = false;
};
// 12: a page is gone. From the page-load hooks of the windows dictation and
// dictation-editor (`channel` none: whichever channel the page had), or from the
// microphone frame sink, whose refused frame names the channel it was sent on:
// `channel` is the supervisor's number of that channel (PageChannel::generation)
// and `run` the run it belonged to. A message naming a channel that is no longer
// the page's is stale and ignored.
struct PageGone {
  bool editor = false;
  std::optional<std::uint64_t> channel;
  std::optional<std::uint32_t> run;
};
// 13: the main page registered its recording listener (window main only).
struct RecordingListen {
  fw::Channel channel;
};
// 14: the main page answered a mute request (window main only).
struct RecordingMuted {
  std::uint32_t request = 0;
  bool muted = false;
  std::optional<Refusal> refusal;
};
// 15: stop_recording: the main page's recording listener is gone.
struct RecordingListenerGone {};
// 16: the tray's editor item.
struct OpenEditor {};
// 17: the microphone capture of the current run ended or failed.
struct MicFailed {};
// 18: dictation switched on or off (setup's first message, the settings command).
struct Enabled {
  bool on = false;
};
// 19: the insert worker inserted the last text (at the instant of the paste), or
// did not.
struct Inserted {
  std::expected<std::chrono::steady_clock::time_point, InsertFailure> outcome;
};
// 20: the main page loaded after a sign-in at the identity server.
struct LoginChanged {};
// 21: the program exits.
struct Quit {};

}  // namespace msg

using DictationMsg =
    std::variant<msg::KeyEvent, msg::EscapeShortcut, msg::PasteLast, msg::Listen, msg::Status,
                 msg::Result, msg::Selection, msg::Answer, msg::Record, msg::MainAsksSettings,
                 msg::RestoreOriginal, msg::Restored, msg::PageGone, msg::RecordingListen,
                 msg::RecordingMuted, msg::RecordingListenerGone, msg::OpenEditor, msg::MicFailed,
                 msg::Enabled, msg::Inserted, msg::LoginChanged, msg::Quit>;

// The message's tag number (0 KeyEvent ... 21 Quit).
inline std::uint8_t dictation_msg_tag(const DictationMsg& message) {
  return static_cast<std::uint8_t>(message.index());
}

using DictationSender = Sender<DictationMsg>;
using DictationReceiver = Receiver<DictationMsg>;

// Sends one message; when the supervisor is gone the message is dropped without
// a report. Every sender outside the supervisor uses it. Any thread.
void send_dictation_msg(const DictationSender& sender, DictationMsg message);

// The managed state through which the page commands, the hooks and the exit path
// reach dictation: the sending end of the supervisor's channel and the shared
// state. Registered at setup; the dictation page commands take it under the
// argument name `dictation`.
struct DictationHandle {
  DictationSender sender;
  std::shared_ptr<DictationShared> shared;

  void send(DictationMsg message) const { send_dictation_msg(sender, std::move(message)); }
};

}  // namespace pelu::dictation
