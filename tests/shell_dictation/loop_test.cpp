// The supervisor's loop, driven with the test's clock: a wait that hands over
// the queued messages and otherwise moves the clock to the deadline.

#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

class LoopTest : public SupervisorTest {
 protected:
  // Runs the loop on this thread. After the queued messages, each wait times out
  // (the clock moves on by the 100 ms tick) until `timeouts` are used up; then
  // Quit arrives, unless `close` ends the queue instead.
  void run_loop(DictationReceiver receiver, int timeouts) {
    dictation_supervisor(*state, std::move(receiver),
                         [this, timeouts](DictationReceiver& r,
                                          SteadyTime deadline) mutable -> Received<DictationMsg> {
                           if (auto m = r.try_receive()) return std::move(*m);
                           if (r.closed()) return QueueClosed{};
                           if (timeouts-- > 0) {
                             waits.push_back(deadline - clock.now());
                             clock.advance(deadline - clock.now());
                             return TimedOut{};
                           }
                           return DictationMsg(msg::Quit{});
                         });
  }
  std::vector<SteadyTime::duration> waits;
};

TEST_F(LoopTest, QuitDuringARunStopsTheMicrophoneAndReleasesTheMuteBeforeTheEnd) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  Page page, main_page;
  sender.send(msg::RecordingListen{main_page.channel()});
  sender.send(msg::Listen{false, page.channel()});
  sender.send(msg::Status{PageStatus::Ready, false, Texts{}});
  sender.send(msg::KeyEvent{KeyKind::ChordDown, clock.now()});
  run_loop(std::move(receiver), 3);
  EXPECT_EQ(mic.started, 1);
  EXPECT_EQ(mic.released, 1);
  ASSERT_GE(main_page.messages().size(), 2u);
  EXPECT_EQ(main_page.messages().front()["type"], "mute");
  EXPECT_EQ(main_page.messages().back(),
            (Json{{"type", "unmute"}, {"request", 1}, {"afterMs", 300}}));
  EXPECT_EQ(waits, (std::vector<SteadyTime::duration>(3, kSupervisorTick)));
  EXPECT_TRUE(state->released);
  EXPECT_FALSE(state->page.has_value());
  // The armed activity ended with the state.
  EXPECT_EQ(calls->take().back(), "end_armed_activity");
  // The channel is released: a later message is dropped.
  EXPECT_FALSE(sender.send(msg::PasteLast{}));
}

TEST_F(LoopTest, TheTickWithoutMessagesEndsAnOverdueRun) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  Page page;
  sender.send(msg::Listen{false, page.channel()});
  sender.send(msg::Status{PageStatus::Ready, false, Texts{}});
  sender.send(msg::KeyEvent{KeyKind::ChordDown, clock.now()});
  sender.send(msg::KeyEvent{KeyKind::ChordUp, clock.now() + 300ms});
  run_loop(std::move(receiver), 254);  // the stop at 0.3 s, 25 s for the result, then the cancel
  EXPECT_EQ(page.types(), (std::vector<std::string>{"start", "stop", "cancel"}));
}

TEST_F(LoopTest, TheLoopEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  state->self = DictationSender();
  sender.send(msg::PasteLast{});
  sender = DictationSender();
  run_loop(std::move(receiver), 0);
  EXPECT_TRUE(state->released);
}

TEST_F(LoopTest, TheSupervisorThreadRunsUntilQuitOnTheRealClock) {
  auto [sender, receiver] = make_queue<DictationMsg>();
  state->clock = [] { return std::chrono::steady_clock::now(); };
  state->ui.reset();
  std::thread thread(
      [&, r = std::move(receiver)]() mutable { dictation_supervisor(*state, std::move(r)); });
  sender.send(msg::PasteLast{});
  sender.send(msg::Quit{});
  thread.join();
  EXPECT_TRUE(state->released);
}

}  // namespace
}  // namespace pelu::dictation::testing
