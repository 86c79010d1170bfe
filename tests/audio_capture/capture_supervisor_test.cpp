/*
 * Drives a CaptureSupervisor on top of a fake backend and checks its results, its generation
 * counter, the listener's true and false calls, the log lines and the number of backend stops. The
 * fixture and the backend share one FakeBackendState, through which a test injects errors and gets
 * at the sink that the supervisor handed down. An event put into that sink reaches the consumer; a
 * refusal, or an event that ends the source, makes a separate thread stop the session. Tests of
 * that path therefore wait for the listener's second call before they look at anything else. The
 * last test covers AudioState, which stops its supervisor's session when it is released.
 */
#include "pelu/audio_capture/capture_supervisor.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_backend.h"
#include "pelu/audio_capture/audio_state.h"
#include "pelu/log/log.h"
#include "test_support.h"

namespace pelu::audio_capture {
namespace {

using test::FakeBackend;
using test::FakeBackendState;
using test::Listener;

constexpr const char* kTarget = "pelu_audio_capture::supervisor";

// The fake reports 7 frames and 2 dropped for a stop that succeeds, which is where these numbers
// in the expected log lines come from. The supervisor owns the backend, so state_ is the only way
// for a test to reach it.
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = CaptureSupervisor::create(std::make_unique<FakeBackend>(state_));
    supervisor_->set_listener(listener_.function());
  }
  void TearDown() override {
    // Auto-stop threads are short-lived; let them end before the next test.
    ASSERT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-auto") == 0; }));
  }

  // Delivers an event as the backend's worker would.
  bool deliver(CaptureEvent event) {
    // False has two meanings here: no sink is set, or the sink refused the event. The lock stays
    // held while the sink and the consumer run.
    std::lock_guard lock(state_->mutex);
    return state_->sink && (*state_->sink)(std::move(event));
  }

  // Counts the stops that reached the backend. Auto-stops run on other threads, hence the lock.
  int stops() {
    std::lock_guard lock(state_->mutex);
    return state_->stops;
  }

  std::shared_ptr<FakeBackendState> state_ = std::make_shared<FakeBackendState>();
  std::shared_ptr<CaptureSupervisor> supervisor_;
  Listener listener_;
  test::EventLog consumer_;
  pelu::log::Capture logs_;
};

// An idle stop returns an empty value and leaves no trace: no log line, no listener call and no
// backend stop.
TEST_F(SupervisorTest, StopWhileIdleDoesNothing) {
  EXPECT_FALSE(supervisor_->stop(StopReason::Requested));
  EXPECT_TRUE(logs_.records().empty());
  EXPECT_TRUE(listener_.calls().empty());
  EXPECT_EQ(stops(), 0);
}

TEST_F(SupervisorTest, StartThenStop) {
  auto started = supervisor_->start("endpoint", 4800, 48000, consumer_.sink());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->frame_len, 4800u);
  EXPECT_EQ(started->rate_hz, 48000u);
  EXPECT_TRUE(supervisor_->is_active());
  // The generation is 0 before the first start and grows by one with every start attempt.
  // Auto-stops use it to recognise their own session.
  EXPECT_EQ(supervisor_->generation(), 1u);
  auto counts = supervisor_->stop(StopReason::Requested);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 7u);
  EXPECT_EQ(counts->dropped, 2u);
  EXPECT_TRUE(logs_.contains(kTarget, "capture ended: reason=Requested frames=7 dropped=2"));
  EXPECT_EQ(listener_.calls(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(supervisor_->is_active());
}

// The old session is ended completely before the new one starts, so the listener sees false
// between the two true calls instead of a single unbroken true.
TEST_F(SupervisorTest, ReplacingStartReportsFalseThenTrue) {
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink()));
  ASSERT_TRUE(supervisor_->start("app:us.zoom.", 1600, 16000, consumer_.sink()));
  EXPECT_TRUE(logs_.contains(kTarget, "capture ended: reason=Replaced frames=7 dropped=2"));
  EXPECT_EQ(listener_.calls(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(supervisor_->generation(), 2u);
  EXPECT_TRUE(supervisor_->is_active());
}

// The generation counts attempts, not successes: the refused start takes it to 1, the good one to
// 2 and the second refusal to 3. A refusal from idle is not reported to the listener, since
// capturing never began.
TEST_F(SupervisorTest, RefusedStartStaysIdleAndAdvancesTheGeneration) {
  state_->start_error = CaptureError{CaptureErrorKind::UnsupportedSampleRate, 16000};
  auto refused = supervisor_->start("endpoint", 0, 16000, consumer_.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), state_->start_error);
  EXPECT_FALSE(supervisor_->is_active());
  EXPECT_EQ(supervisor_->generation(), 1u);
  EXPECT_TRUE(listener_.calls().empty());

  state_->start_error.reset();
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink()));
  // Set only now, so that a session is running when the start fails. The supervisor stops that
  // session before it asks the backend for the new one, and does not bring it back.
  state_->start_error = CaptureError{CaptureErrorKind::SourceNotFound};
  EXPECT_FALSE(supervisor_->start("app:none", 4800, 48000, consumer_.sink()));
  EXPECT_EQ(listener_.calls(),
            (std::vector<bool>{true, false}));  // the replaced session stays stopped
  EXPECT_FALSE(supervisor_->is_active());
  EXPECT_EQ(supervisor_->generation(), 3u);
}

// A backend error on stop must not leave the supervisor active. The caller still gets counts, both
// 0, the listener still hears false, and the log names the reason and the error code instead of
// the counts.
TEST_F(SupervisorTest, BackendStopFailureCountsAsStopped) {
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink()));
  state_->stop_error = CaptureError{CaptureErrorKind::CaptureFailed};
  auto counts = supervisor_->stop(StopReason::PageUnloaded);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->frames, 0u);
  EXPECT_EQ(counts->dropped, 0u);
  EXPECT_TRUE(
      logs_.contains(kTarget, "capture stop failed: reason=PageUnloaded code=capture_failed"));
  EXPECT_FALSE(supervisor_->is_active());
  EXPECT_EQ(listener_.calls(), (std::vector<bool>{true, false}));
}

// answer is what the consumer returns for the event, and line is the log text expected once the
// session has ended.
struct AutoStopRow {
  const char* what;
  CaptureEvent event;
  bool answer;
  const char* line;
};

// A refusal decides the reason whatever the event was: a ProcessExited answered with false ends as
// ConsumerGone, and as SourceEnded only when it was accepted. An accepted frame or overrun has no
// row because it is no reason to stop.
TEST_F(SupervisorTest, AutoStopReasons) {
  const AutoStopRow rows[] = {
      {"refused frame", Frame{{0.1f}, 0, 0}, false,
       "capture ended: reason=ConsumerGone frames=7 dropped=2"},
      {"refused overrun", Overrun{3}, false,
       "capture ended: reason=ConsumerGone frames=7 dropped=2"},
      {"accepted exit", ProcessExited{}, true,
       "capture ended: reason=SourceEnded frames=7 dropped=2"},
      {"refused exit", ProcessExited{}, false,
       "capture ended: reason=ConsumerGone frames=7 dropped=2"},
      {"accepted failure", Failed{CaptureError{CaptureErrorKind::CaptureFailed}}, true,
       "capture ended: reason=SourceEnded frames=7 dropped=2"},
  };
  for (const AutoStopRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Log and listener are new for every row. Several rows expect the same line, so a shared log
    // could satisfy a row with the line of an earlier one.
    pelu::log::Capture logs;
    Listener listener;
    supervisor_->set_listener(listener.function());
    test::EventLog consumer;
    ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer.sink(row.answer)));
    // Taken after the start, so that the difference below counts the auto-stop alone.
    int stops_before = stops();
    deliver(row.event);
    // The second call is the false from the auto-stop thread. The checks that follow rely on the
    // backend stop and the log line coming before that call.
    ASSERT_TRUE(listener.wait_calls(2));
    EXPECT_EQ(listener.calls(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs.contains(kTarget, row.line));
    EXPECT_EQ(consumer.events().size(), 1u);  // the consumer saw the event itself
    EXPECT_EQ(stops(), stops_before + 1);
    // The full name, as the fake recorded it. The waits elsewhere look for "pelu-audio-auto"
    // because Linux keeps only the first 15 characters of a thread name.
    EXPECT_EQ(state_->stop_thread, "pelu-audio-autostop");
  }
}

TEST_F(SupervisorTest, NothingReachesTheConsumerAfterItRefused) {
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink(false)));
  // Hold the backend so that the auto-stop cannot end the session meanwhile.
  std::optional<CaptureSink> sink;
  {
    // The sink is moved out, so the test can go on calling it without the state's lock and after
    // the session has ended.
    std::lock_guard lock(state_->mutex);
    sink = std::move(state_->sink);
    state_->sink.reset();
  }
  // Only this first frame reaches the consumer. The sink remembers the refusal and answers the
  // next two events with false by itself, even the ProcessExited, which would otherwise be a
  // reason to stop of its own.
  EXPECT_FALSE((*sink)(Frame{{0.5f}, 0, 0}));
  EXPECT_FALSE((*sink)(Frame{{0.5f}, 1, 1}));
  EXPECT_FALSE((*sink)(ProcessExited{}));
  ASSERT_TRUE(listener_.wait_calls(2));
  EXPECT_EQ(consumer_.events().size(), 1u);
  EXPECT_EQ(stops(), 1);  // exactly one auto-stop
  // Waits until no auto-stop thread is left, so that a surplus listener call would have arrived
  // before the count below.
  EXPECT_TRUE(test::eventually([] { return test::threads_named("pelu-audio-auto") == 0; }));
  EXPECT_EQ(listener_.calls().size(), 2u);
}

// The sink catches the exception and treats it as a refusal. The failure gets a log line of its
// own, and the auto-stop then ends the session as ConsumerGone.
TEST_F(SupervisorTest, ConsumerThatThrowsCountsAsGone) {
  int calls = 0;
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, [&calls](const CaptureEvent&) -> bool {
    ++calls;
    throw std::runtime_error("consumer broke");
  }));
  EXPECT_FALSE(deliver(Frame{{0.5f}, 0, 0}));  // nothing crosses into the worker
  ASSERT_TRUE(listener_.wait_calls(2));
  EXPECT_EQ(listener_.calls(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(logs_.contains(kTarget, "capture consumer failed"));
  EXPECT_TRUE(logs_.contains(kTarget, "capture ended: reason=ConsumerGone frames=7 dropped=2"));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(supervisor_->is_active());
}

TEST_F(SupervisorTest, AutoStopOfAReplacedSessionLeavesTheNewerOne) {
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink()));
  ASSERT_TRUE(supervisor_->start("endpoint", 4800, 48000, consumer_.sink()));
  // Runs the body of the auto-stop thread directly, which makes a late arrival repeatable. It
  // carries generation 1 while session 2 is active, so it must leave that session alone.
  supervisor_autostop_body(supervisor_, 1, StopReason::SourceEnded);
  EXPECT_TRUE(supervisor_->is_active());
  EXPECT_EQ(stops(), 1);  // only the replacement stopped a session
  EXPECT_EQ(listener_.calls(), (std::vector<bool>{true, false, true}));

  // Now the generation matches the running session, and the same call does stop it.
  supervisor_autostop_body(supervisor_, 2, StopReason::SourceEnded);
  EXPECT_FALSE(supervisor_->is_active());
  EXPECT_TRUE(logs_.contains(kTarget, "capture ended: reason=SourceEnded frames=7 dropped=2"));

  // After the session was stopped, a late auto-stop finds it idle: no line, no call.
  auto lines = logs_.records().size();
  supervisor_autostop_body(supervisor_, 2, StopReason::ConsumerGone);
  EXPECT_EQ(logs_.records().size(), lines);
  EXPECT_EQ(listener_.calls().size(), 4u);
}

// The body gets a weak_ptr, so a pending auto-stop does not keep the supervisor alive. supervisor_
// is the only owner here; after the reset the pointer no longer locks and the body returns.
TEST_F(SupervisorTest, AutoStopAfterTheSupervisorIsGoneDoesNothing) {
  std::weak_ptr<CaptureSupervisor> weak = supervisor_;
  supervisor_.reset();
  supervisor_autostop_body(weak, 0, StopReason::SourceEnded);
  EXPECT_EQ(stops(), 0);
}

TEST_F(SupervisorTest, CapabilitiesAndSourcesPassThrough) {
  EXPECT_EQ(supervisor_->capabilities().os_version, "macOS 15.4.0");
  EXPECT_EQ(supervisor_->list_sources().value().front().id, "endpoint");
}

// The inner scope ends while a session runs, and the release stops it with the reason Shutdown.
// The listener is declared outside because that stop still calls it.
TEST(AudioState, ReleaseStopsWithShutdown) {
  pelu::log::Capture logs;
  auto state = std::make_shared<FakeBackendState>();
  Listener listener;
  {
    AudioState audio(std::make_unique<FakeBackend>(state));
    EXPECT_FALSE(audio.supervisor().is_active());
    EXPECT_EQ(audio.supervisor().generation(), 0u);
    audio.supervisor().set_listener(listener.function());
    ASSERT_TRUE(audio.supervisor().start("endpoint", 4800, 48000,
                                         [](const CaptureEvent&) { return true; }));
  }
  EXPECT_TRUE(logs.contains(kTarget, "capture ended: reason=Shutdown frames=7 dropped=2"));
  EXPECT_EQ(listener.calls(), (std::vector<bool>{true, false}));
  {
    pelu::log::Capture quiet;
    // Shares the state of the first backend, so the count of 1 below also shows that releasing an
    // idle AudioState does not stop the backend.
    AudioState idle(std::make_unique<FakeBackend>(state));
    (void)idle;
  }
  EXPECT_EQ(state->stops, 1);
}

}  // namespace
}  // namespace pelu::audio_capture
