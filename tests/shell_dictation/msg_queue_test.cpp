/*
 * Checks the queue that make_queue returns as a sender and a receiver joined by shared state.
 * Senders can be copied, and the queue stays open until the last one is gone; what was queued
 * before that is still handed out first. In the other direction, dropping the receiver releases
 * the queued messages and makes later sends return false. A default-constructed Sender or Receiver
 * is assigned over the real one to let go of an end in the middle of a test.
 */
#include "pelu/shell/dictation/msg_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace pelu::dictation {
namespace {

TEST(MsgQueueTest, KeepsOrderAcrossSenders) {
  auto [sender, receiver] = make_queue<int>();
  Sender<int> second = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(second.send(2));
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), 2);
  EXPECT_EQ(receiver.try_receive(), 3);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(MsgQueueTest, ClosesForTheReceiverWhenTheLastSenderGoesAfterTheQueuedMessages) {
  auto [sender, receiver] = make_queue<int>();
  {
    Sender<int> copy = sender;
    copy.send(7);
    // The original has to go as well as the copy, since either one alone would keep the queue
    // open.
    sender = Sender<int>();
  }
  // The message queued before the close is still received.
  auto first = receiver.receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(std::holds_alternative<int>(first));
  EXPECT_EQ(std::get<int>(first), 7);
  // The deadline is an hour away, so the test only ends promptly if a closed queue is reported
  // without waiting for it.
  EXPECT_TRUE(std::holds_alternative<QueueClosed>(
      receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1))));
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(MsgQueueTest, AnEarlyDeadlineTimesOutWhileSendersRemain) {
  auto [sender, receiver] = make_queue<int>();
  EXPECT_TRUE(std::holds_alternative<TimedOut>(
      receiver.receive_until(std::chrono::steady_clock::now() - std::chrono::seconds(1))));
}

TEST(MsgQueueTest, SendsFailAndDropTheirMessageOnceTheReceiverIsGone) {
  auto queue = make_queue<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  queue.first.send(value);
  EXPECT_EQ(value.use_count(), 2);
  queue.second = Receiver<std::shared_ptr<int>>();
  EXPECT_EQ(value.use_count(), 1);  // the queued copy was released with the receiver
  EXPECT_FALSE(queue.first.send(value));
  EXPECT_EQ(value.use_count(), 1);
}

TEST(MsgQueueTest, ManyThreadsSendAndOneReceivesEverythingInEachThreadsOrder) {
  auto [sender, receiver] = make_queue<std::pair<int, int>>();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, which goes when the thread object's function is done.
    threads.emplace_back([s = sender, t] {
      for (int i = 0; i < kEach; ++i) s.send({t, i});
    });
  }
  // Without this the test's own sender would keep the queue open and the receive loop below would
  // never end.
  sender = {};
  std::vector<int> next(kThreads, 0);
  int total = 0;
  while (auto item = receiver.receive()) {
    // The pair is thread number and counter, so next[t] is the counter expected from thread t;
    // order between threads is left open.
    EXPECT_EQ(item->second, next[item->first]);
    next[item->first] = item->second + 1;
    ++total;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
}  // namespace pelu::dictation
