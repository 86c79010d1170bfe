/*
 * Builds a supervisor whose surroundings are all under the test's control, and drives it on the
 * test's own thread. Messages go straight into the handler, followed by a tick where the loop
 * would run one, and time moves only when the test advances the clock. What the supervisor does
 * comes back through the call list, the page channels, the insert queue, the pasteboard string and
 * the captured log. The fakes share the call list and the shared state with the fixture, so these
 * must exist before the fakes are made.
 */
#pragma once
// What the supervisor tests share: a supervisor state on the mock runtime with a
// clock the test advances, a window side and a shortcut side that record their
// calls in one list, a microphone whose sinks the test feeds, page channels that
// keep their messages, and the log records of the test.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_executor.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/dictation/supervisor_state.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/test/manual_clock.h"

namespace pelu::dictation::testing {

using namespace std::chrono_literals;

// One list of everything the window and shortcut sides were asked, in order.
struct CallLog {
  // Guards the list, so that calls may be added from a thread other than the one reading them.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Leaves an empty list behind, so the next check sees only the calls made after this one.
    return std::exchange(calls, {});
  }
};

// The notice deadlines of the indicator: 1.5 s for empty and cancelled, 4 s for
// cleanup_failed and the reasons, none otherwise.
class FakeUi final : public DictationUi {
 public:
  explicit FakeUi(std::shared_ptr<CallLog> log, std::shared_ptr<DictationShared> shared)
      : log_(std::move(log)), shared_(std::move(shared)) {}
  // Logs the type and the argument as numbers, as in "notice 3 0". The deadline is counted from
  // the time passed in, so it follows the test's clock.
  std::optional<SteadyTime> show_notice(Notice type, std::uint8_t argument, const Texts&,
                                        SteadyTime now) override {
    log_->add("notice " + std::to_string(static_cast<int>(type)) + " " + std::to_string(argument));
    switch (type) {
      case Notice::Empty:
      case Notice::Cancelled:
        return now + 1500ms;
      case Notice::CleanupFailed:
      case Notice::PageReason:
      case Notice::ProblemReason:
        return now + 4000ms;
      default:
        return std::nullopt;
    }
  }
  // The data is kept in its own list, while the call list only notes that an answer was shown.
  void show_answer(Json answer) override {
    answers.push_back(answer);
    log_->add("show_answer");
  }
  void hide_answer() override { log_->add("hide_answer"); }
  void open_dictation_windows() override { log_->add("open_dictation_windows"); }
  void destroy_page_windows() override { log_->add("destroy_page_windows"); }
  bool editor_window_exists() override { return editor_exists; }
  // From here on editor_window_exists gives true; hiding the editor does not undo that, as a
  // hidden window still exists.
  void open_editor() override {
    editor_exists = true;
    log_->add("open_editor");
  }
  void hide_editor() override { log_->add("hide_editor"); }
  // Works out the armed flag from the shared state and stores it there, as the supervisor reads it
  // back from that place. A page channel, the enabled flag and a page status other than 3 are all
  // needed, together with chosen or available. So chosen = false with available = true still arms,
  // while a missing channel logs "armed 0" whatever the rest says.
  void update_armed(bool page_channel_exists) override {
    const bool armed = page_channel_exists && shared_->enabled && shared_->page_status != 3 &&
                       (shared_->chosen || shared_->available);
    shared_->armed = armed;
    log_->add(std::string("armed ") + (armed ? "1" : "0"));
  }
  void end_armed_activity() override { log_->add("end_armed_activity"); }

  std::vector<Json> answers;
  bool editor_exists = false;

 private:
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<DictationShared> shared_;
};

// Only notes the requests, so a test can check when the supervisor asks for a shortcut change
// without registering anything.
class FakeShortcuts final : public DictationShortcuts {
 public:
  explicit FakeShortcuts(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void update_escape_shortcut(bool on) override {
    log_->add(std::string("escape ") + (on ? "1" : "0"));
  }
  void update_restore_shortcut() override { log_->add("restore_shortcut"); }

 private:
  std::shared_ptr<CallLog> log_;
};

// The microphone: each start keeps its sink for the test; the session counts its
// release.
struct FakeMic {
  // Refers back to the microphone with a plain pointer, so the FakeMic has to outlive each session
  // it handed out.
  struct Session final : MicSession {
    explicit Session(FakeMic* mic) : mic(mic) {}
    ~Session() override { ++mic->released; }
    FakeMic* mic;
  };
  // One sink for each successful start, the latest at the end; sinks of earlier captures stay,
  // even after their session was released.
  std::vector<audio_capture::CaptureSink> sinks;
  std::optional<audio_capture::CaptureError> fail_next;
  int started = 0;
  int released = 0;

  MicStarter starter() {
    return [this](audio_capture::CaptureSink sink)
               -> std::expected<std::unique_ptr<MicSession>, audio_capture::CaptureError> {
      // Fails a single start and clears itself, so the next start succeeds. A failed start neither
      // counts as started nor leaves a sink.
      if (fail_next) {
        auto error = *fail_next;
        fail_next.reset();
        return std::unexpected(error);
      }
      ++started;
      sinks.push_back(std::move(sink));
      return std::make_unique<Session>(this);
    };
  }
  // Offers one frame of the latest capture to its sink.
  void frame(std::uint64_t seq) {
    // Needs at least one successful start before it, because the latest sink is taken without a
    // check for an empty list.
    audio_capture::Frame f;
    f.samples.assign(320, 0.25f);
    f.seq = seq;
    sinks.back()(audio_capture::CaptureEvent(std::move(f)));
  }
};

// The log records written while the test runs.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds its own reference to the records, so they stay valid for as long as the sink
    // exists.
    id_ = log::add_sink([records = records_](const log::Record& r) {
      std::lock_guard lock(records->mutex);
      records->lines.push_back(r.message);
    });
  }
  ~LogCapture() { log::remove_sink(id_); }
  // Returns a copy made under the lock, so a caller can go through it while more records are being
  // written.
  std::vector<std::string> lines() const {
    std::lock_guard lock(records_->mutex);
    return records_->lines;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool has_prefix(const std::string& prefix) const {
    for (const auto& l : lines()) {
      // Searching backwards from position 0 can only match at the very start of the line.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(records_->mutex);
    records_->lines.clear();
  }

 private:
  struct Records {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  int id_ = 0;
};

// A page with its channel.
struct Page {
  // Shared with every channel made below, so the messages can still be read here after the
  // supervisor has let go of its channel.
  std::shared_ptr<fw::mock::RecordingChannel> sink = std::make_shared<fw::mock::RecordingChannel>();
  fw::Channel channel() const { return fw::Channel(1, sink); }
  std::vector<Json> messages() const { return sink->messages(); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    // A message without a type yields an empty string, which keeps the positions in line with
    // messages().
    for (const auto& m : sink->messages()) out.push_back(m.value("type", ""));
    return out;
  }
};

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    // Enabled and chosen are set up front, so that a listening page is what remains for arming.
    shared->enabled = true;
    shared->chosen = true;
    app->manage(std::make_shared<shell::RecordingState>());
    auto queue = make_queue<DictationMsg>();
    // The receiving ends are kept as members, since a queue whose receiver is gone refuses every
    // send.
    self_receiver = std::move(queue.second);
    auto inserts = make_queue<InsertRequest>();
    insert_receiver = std::move(inserts.second);
    SupervisorInit init;
    init.app = app;
    init.self = queue.first;
    init.insert = inserts.first;
    init.shared = shared;
    init.server_url = *Url::parse("https://praxis.example/");
    init.auth_url = *Url::parse("https://login.praxis.example/");
    init.ui = ui;
    init.shortcuts = std::make_shared<FakeShortcuts>(calls);
    init.services.start_microphone = mic.starter();
    // The services read the fixture's members at the time of each call, so a test can change a
    // permission in the middle of a run.
    init.services.may_insert = [this] { return may_insert; };
    init.services.mic_denied = [this] { return mic_denied; };
    init.services.write_pasteboard_text = [this](std::string_view text) {
      pasteboard = std::string(text);
    };
    init.clock = clock.function();
    state = std::make_unique<SupervisorState>(std::move(init));
  }

  void handle(DictationMsg message) { handle_dictation_msg(*state, std::move(message)); }
  // A message followed by the tick that the loop runs after it.
  void deliver(DictationMsg message) {
    // Use handle alone to look at the state before the tick has acted on it.
    handle(std::move(message));
    supervisor_tick(*state);
  }
  // Moves the clock without running a tick, so a deadline that has passed takes effect with the
  // next delivered message.
  void advance(std::chrono::milliseconds d) { clock.advance(d); }
  void key(KeyKind kind) { deliver(msg::KeyEvent{kind, clock.now()}); }

  // The dictation page listens and reports ready.
  void page_ready(Page& p) {
    // The channel has to be there before the status arrives, as it would from a real page.
    deliver(msg::Listen{false, p.channel()});
    deliver(msg::Status{PageStatus::Ready, false, Texts{}});
  }
  // A push-to-talk run held for `held`: chord down, wait, chord up.
  void push_to_talk(std::chrono::milliseconds held) {
    // Both key events carry the clock's time, so the supervisor sees a hold of exactly the given
    // length.
    key(KeyKind::ChordDown);
    advance(held);
    key(KeyKind::ChordUp);
  }
  std::vector<InsertRequest> inserts() {
    // Takes the requests out of the queue, so each one is returned once.
    std::vector<InsertRequest> out;
    while (auto r = insert_receiver.try_receive()) out.push_back(*r);
    return out;
  }
  // Messages the supervisor sent itself (the frame sink's reports).
  std::vector<DictationMsg> own_messages() {
    std::vector<DictationMsg> out;
    while (auto m = self_receiver.try_receive()) out.push_back(std::move(*m));
    return out;
  }
  std::optional<std::string> last_text() {
    return shared->last_text.with([](HeldText& t) -> std::optional<std::string> {
      // Tells no text at all apart from an empty one; the text is copied out, since the view is
      // only meant for use inside the callback.
      if (!t) return std::nullopt;
      return std::string(t->view());
    });
  }
  msg::Result text_result(std::uint32_t run, const std::string& text,
                          Outcome outcome = Outcome::Text) {
    msg::Result r;
    r.outcome = outcome;
    // The run number has to be that of the run being answered; the first run of a test is 1.
    r.run = run;
    r.text = SecretText(text);
    return r;
  }

  test::ManualClock clock;
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  std::shared_ptr<DictationShared> shared = std::make_shared<DictationShared>();
  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  // Built from the two members above it, so their order of declaration must stay as it is.
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>(calls, shared);
  FakeMic mic;
  bool may_insert = true;
  bool mic_denied = false;
  std::optional<std::string> pasteboard;
  DictationReceiver self_receiver;
  InsertReceiver insert_receiver;
  LogCapture logs;
  // Declared last and so destroyed first, while the microphone that its session would report to is
  // still alive.
  std::unique_ptr<SupervisorState> state;
};

}  // namespace pelu::dictation::testing
