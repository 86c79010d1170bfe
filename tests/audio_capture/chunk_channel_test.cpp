/*
 * Exercises the bounded queue that carries chunks of float samples from any number of senders to
 * one receiver. A send never waits: it answers Sent, Full or Disconnected. A receive waits for a
 * chunk, for its deadline or for the last sender to go. Deadlines an hour away show that a receive
 * returned for another reason, and deadlines in the past show what it does without waiting. The
 * last test checks that the receiver is used by one thread at a time.
 */
#include "pelu/audio_capture/chunk_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "pelu/test/thread_checks.h"
#include "test_support.h"

namespace pelu::audio_capture {
namespace {

using namespace std::chrono_literals;

// A deadline far away: a receive that returns proves that it did not wait for it.
auto far_deadline() { return std::chrono::steady_clock::now() + 1h; }

// The queue holds 64 chunks. The values 0 to 63 fit, 99 is turned away, and taking the 0 frees
// exactly one place for a second try. v ends with each round of the loop, so the values read back
// later also prove that send copies the samples.
TEST(ChunkChannel, SixtyFifthSendIsFullUntilOneIsTaken) {
  auto [tx, rx] = chunk_channel();
  for (int i = 0; i < 64; ++i) {
    float v = float(i);
    ASSERT_EQ(tx.send({&v, 1}), SendResult::Sent) << i;
  }
  float extra = 99;
  EXPECT_EQ(tx.send({&extra, 1}), SendResult::Full);

  std::vector<float> chunk;
  ASSERT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
  EXPECT_EQ(chunk, std::vector<float>{0});
  EXPECT_EQ(tx.send({&extra, 1}), SendResult::Sent);

  // The queued chunks stay in order; the lost one is gone, the late one is last.
  for (int i = 1; i < 64; ++i) {
    ASSERT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
    EXPECT_EQ(chunk, std::vector<float>{float(i)});
  }
  ASSERT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
  EXPECT_EQ(chunk, std::vector<float>{99});
}

TEST(ChunkChannel, QueuedChunksSurviveTheSendersThenDisconnectedAtOnce) {
  std::vector<float> chunk;
  auto channel = chunk_channel();
  ChunkReceiver rx = std::move(channel.receiver);
  {
    ChunkSender tx = std::move(channel.sender);
    ChunkSender copy = tx;
    std::vector<float> a{1, 2, 3};
    // The largest chunk the channel is made for, so that a full-length copy is checked as well.
    std::vector<float> b(kMaxChunkSamples, 0.25f);
    ASSERT_EQ(tx.send(a), SendResult::Sent);
    ASSERT_EQ(copy.send(b), SendResult::Sent);
    // Assigning an empty sender gives up one of the two connections; copy still holds the other.
    tx = ChunkSender();  // one sender left: still connected
    // The deadline has already passed, yet the answer is Chunk: a queued chunk takes precedence
    // over the timeout.
    EXPECT_EQ(recv_chunk_until(rx, chunk, std::chrono::steady_clock::now() - 1s),
              RecvResult::Chunk);
    EXPECT_EQ(chunk, a);
  }
  EXPECT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
  EXPECT_EQ(chunk, std::vector<float>(kMaxChunkSamples, 0.25f));
  EXPECT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Disconnected);
  // This receive has no deadline. It returns only because Disconnected is lasting and not reported
  // just once.
  EXPECT_EQ(recv_chunk(rx, chunk), RecvResult::Disconnected);
}

TEST(ChunkChannel, AWaitingReceiverLearnsAtOnceThatTheLastSenderLeft) {
  auto channel = chunk_channel();
  // Kept in an optional so that reset() can destroy the last sender at a chosen moment.
  std::optional<ChunkSender> tx(std::move(channel.sender));
  std::atomic<long> receiver_tid{-1};
  // A plain variable is enough: the test reads it only after the join.
  std::optional<RecvResult> result;
  std::thread receiver([&, rx = std::move(channel.receiver)]() mutable {
    std::vector<float> chunk;
    receiver_tid = test::current_tid();
    result = recv_chunk_until(rx, chunk, far_deadline());
  });
  EXPECT_TRUE(test::eventually([&] { return receiver_tid.load() >= 0; }));
  // Leave once the receiver sleeps in its wait, where only a wake-up reaches it.
  EXPECT_TRUE(test::eventually([&] { return test::thread_sleeps(receiver_tid.load()); }));
  tx.reset();
  receiver.join();  // without the wake-up this would wait for the hour-long deadline
  EXPECT_EQ(result, RecvResult::Disconnected);
}

TEST(ChunkChannel, TimeoutWhileSendersLive) {
  auto [tx, rx] = chunk_channel();
  std::vector<float> chunk{5};
  EXPECT_EQ(recv_chunk_until(rx, chunk, std::chrono::steady_clock::now() - 1ms),
            RecvResult::Timeout);
}

// An empty chunk is delivered as a Chunk of length 0, not swallowed and not reported as Timeout.
// The 5 put in beforehand shows that the receive clears what the vector held.
TEST(ChunkChannel, EmptyChunkIsAWakeUp) {
  auto [tx, rx] = chunk_channel();
  EXPECT_EQ(tx.send({}), SendResult::Sent);
  std::vector<float> chunk{5};
  EXPECT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
  EXPECT_TRUE(chunk.empty());
}

TEST(ChunkChannel, SendAfterTheReceiverIsGoneIsDisconnected) {
  auto channel = chunk_channel();
  ChunkSender tx = channel.sender;
  // Assigning an empty receiver destroys the real one while tx lives on. A sender made without a
  // channel gives the same answer below.
  channel.receiver = ChunkReceiver();
  float v = 1;
  EXPECT_EQ(tx.send({&v, 1}), SendResult::Disconnected);
  EXPECT_EQ(ChunkSender().send({&v, 1}), SendResult::Disconnected);
}

// Sends 640 chunks through 64 places. The length differs within a round and the value differs
// between rounds, so a place that kept old contents would show.
TEST(ChunkChannel, SlotsAreRecycledOverManyRounds) {
  auto [tx, rx] = chunk_channel();
  std::vector<float> chunk;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 64; ++i) {
      std::vector<float> c(std::size_t(i + 1), float(round));
      ASSERT_EQ(tx.send(c), SendResult::Sent);
    }
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
      ASSERT_EQ(chunk.size(), std::size_t(i + 1));
      ASSERT_EQ(chunk.front(), float(round));
    }
  }
}

}  // namespace
}  // namespace pelu::audio_capture

namespace pelu::audio_capture {
namespace {

// The receiver belongs to the thread that receives first after it was made or
// moved; a receive from another thread is caught in debug builds.
TEST(ChunkChannelReceiver, AReceiveFromASecondThreadIsCaught) {
  if (!util::kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  pelu::test::CountThreadChecks checks;
  auto [tx, rx] = chunk_channel();
  std::vector<float> chunk;
  float v = 1;
  ASSERT_EQ(tx.send({&v, 1}), SendResult::Sent);
  ASSERT_EQ(recv_chunk_until(rx, chunk, far_deadline()), RecvResult::Chunk);
  // The receive above tied rx to this thread. The move releases that tie, and the next thread to
  // receive becomes the owner.
  ChunkReceiver moved = std::move(rx);
  std::thread([&] {
    // The queue is empty but tx is alive, so this ends in Timeout. What matters is that it ties
    // the receiver to the new thread without a failed check.
    ASSERT_EQ(recv_chunk_until(moved, chunk, std::chrono::steady_clock::now()),
              RecvResult::Timeout);
  }).join();
  EXPECT_EQ(checks.failures(), 0);
  (void)recv_chunk_until(moved, chunk, std::chrono::steady_clock::now());
  // Receiving here again, without another move, is the one use by a second thread.
  EXPECT_EQ(checks.failures(), 1);
  EXPECT_EQ(checks.last_role(), "the chunk channel's receiver");
}

}  // namespace
}  // namespace pelu::audio_capture
