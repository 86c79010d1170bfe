/*
 * Calls the tap I/O callback directly with hand-built buffer lists and checks what reaches the far
 * end of a chunk channel. A table covers how the different buffer layouts are mixed to mono, and
 * the later tests cover a null list, a full channel, a receiver that is gone and a cycle too long
 * for one chunk. Each test puts a sender and a shared drop counter into a context, runs the
 * callback, and then looks at the receiver, the counter or both.
 */
#include "pelu/audio_capture/macos/tap_ioproc.h"

#include <gtest/gtest.h>

namespace pelu::audio_capture::macos {
namespace {

using platform::AudioBuffer;
using platform::AudioBufferList;
using namespace std::chrono_literals;

// The samples live here and the AudioBuffer only points at them. null_data hides the pointer but
// keeps the size, so three samples with null data still announce 12 bytes.
struct BufferSpec {
  std::uint32_t channels;
  std::vector<float> data;
  bool null_data = false;
  std::uint32_t byte_size_override = 0;  // 0: the data's size
};

struct Row {
  const char* what;
  bool non_interleaved;
  std::vector<BufferSpec> buffers;
  std::optional<std::vector<float>> chunk;  // none: nothing is sent
};

// Every chunk that the I/O block sent.
std::vector<std::vector<float>> drain(ChunkReceiver& rx) {
  std::vector<std::vector<float>> chunks;
  std::vector<float> chunk;
  // The deadline has already passed, so the loop takes what is queued and ends at the first other
  // result instead of waiting for more.
  while (recv_chunk_until(rx, chunk, std::chrono::steady_clock::now() - 1ms) == RecvResult::Chunk)
    chunks.push_back(chunk);
  return chunks;
}

TEST(TapIoproc, Mixdown) {
  // Interleaved {1, 3, -1, 0.5} gives (1 + 3) / 2 = 2 and (-1 + 0.5) / 2 = -0.25. In
  // non-interleaved lists the first buffer sets the length. A short buffer still counts in the
  // divisor, so {2, 2, 2} with {4} gives 3, 1, 1, while a null one does not count.
  const Row rows[] = {
      {"no buffers", false, {}, std::nullopt},
      {"mono copies", false, {{1, {0.1f, -0.2f, 0.3f}}}, std::vector<float>{0.1f, -0.2f, 0.3f}},
      {"mono with zero channels copies",
       false,
       {{0, {0.5f, 0.25f}}},
       std::vector<float>{0.5f, 0.25f}},
      {"mono below four bytes sends nothing", false, {{1, {0.5f}, false, 3}}, std::nullopt},
      {"interleaved null data sends nothing", false, {{2, {1, 2}, true}}, std::nullopt},
      {"interleaved stereo averages each frame",
       false,
       {{2, {1, 3, -1, 0.5f}}},
       std::vector<float>{2, -0.25f}},
      {"interleaved stereo of 12 bytes drops the incomplete frame",
       false,
       {{2, {1, 3, 5}}},
       std::vector<float>{2}},
      {"interleaved three channels",
       false,
       {{3, {3, 6, 9, 0, 0, 3}}},
       std::vector<float>{18 * (1.0f / 3), 3 * (1.0f / 3)}},
      {"interleaved uses the first buffer only",
       false,
       {{1, {0.5f}}, {1, {0.25f}}},
       std::vector<float>{0.5f}},
      {"non-interleaved stereo averages the buffers",
       true,
       {{1, {1, 2}}, {1, {3, -2}}},
       std::vector<float>{2, 0}},
      {"non-interleaved second buffer without data: first channel unchanged",
       true,
       {{1, {0.3f, 0.7f}}, {1, {9, 9}, true}},
       std::vector<float>{0.3f, 0.7f}},
      {"non-interleaved all null still sends n zeros",
       true,
       {{1, {1, 1, 1}, true}, {1, {1, 1, 1}, true}},
       std::vector<float>{0, 0, 0}},
      {"non-interleaved shorter second buffer adds what it has",
       true,
       {{1, {2, 2, 2}}, {1, {4}}},
       std::vector<float>{3, 1, 1}},
      {"non-interleaved longer second buffer is cut to the first",
       true,
       {{1, {2}}, {1, {4, 8}}},
       std::vector<float>{3}},
      {"non-interleaved empty first buffer sends nothing",
       true,
       {{1, {}}, {1, {4, 8}}},
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto [tx, rx] = chunk_channel();
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    TapIoContext context(tx, dropped, row.non_interleaved);
    // The buffers below point into this copy, so it must stay alive and unresized until the
    // callback has run.
    std::vector<BufferSpec> specs = row.buffers;
    std::vector<AudioBuffer> buffers;
    for (auto& s : specs) {
      // Sizes are in bytes, four to a float. An override of 3 therefore announces less than one
      // whole sample.
      auto bytes = s.byte_size_override ? s.byte_size_override : std::uint32_t(s.data.size() * 4);
      buffers.push_back(AudioBuffer{s.channels, bytes, s.null_data ? nullptr : s.data.data()});
    }
    AudioBufferList list{std::uint32_t(buffers.size()), buffers.data()};
    tap_ioproc(context, &list);
    auto chunks = drain(rx);
    if (!row.chunk) {
      EXPECT_TRUE(chunks.empty());
      continue;
    }
    // The ASSERT forms leave the test at once, which keeps the indexing below in bounds.
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), row.chunk->size());
    for (std::size_t i = 0; i < chunks[0].size(); ++i)
      EXPECT_FLOAT_EQ(chunks[0][i], (*row.chunk)[i]) << i;
    EXPECT_EQ(dropped->load(), 0u);
  }
}

TEST(TapIoproc, NullListSendsNothing) {
  auto [tx, rx] = chunk_channel();
  TapIoContext context(tx, std::make_shared<std::atomic<std::uint64_t>>(0), false);
  tap_ioproc(context, nullptr);
  EXPECT_TRUE(drain(rx).empty());
}

TEST(TapIoproc, FullChannelCostsOneDroppedPerCycle) {
  auto [tx, rx] = chunk_channel();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  TapIoContext context(tx, dropped, false);
  std::vector<float> samples(512, 0.5f);
  AudioBuffer buffer{1, 512 * 4, samples.data()};
  AudioBufferList list{1, &buffer};
  // Nothing reads in the meantime and each cycle sends one chunk, so 64 cycles fill the channel.
  // The two after that add one drop each and leave the 64 queued chunks in place.
  for (int i = 0; i < 64; ++i) tap_ioproc(context, &list);
  EXPECT_EQ(dropped->load(), 0u);
  tap_ioproc(context, &list);
  tap_ioproc(context, &list);
  EXPECT_EQ(dropped->load(), 2u);
  EXPECT_EQ(drain(rx).size(), 64u);
}

TEST(TapIoproc, DisconnectedChannelDropsSilently) {
  auto channel = chunk_channel();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  TapIoContext context(channel.sender, dropped, false);
  // Overwriting the receiver disconnects the channel while the context still holds its sender.
  // Unlike a full channel, this must not raise the counter.
  channel.receiver = ChunkReceiver();
  std::vector<float> samples(16, 0.5f);
  AudioBuffer buffer{1, 16 * 4, samples.data()};
  AudioBufferList list{1, &buffer};
  tap_ioproc(context, &list);
  EXPECT_EQ(dropped->load(), 0u);
}

TEST(TapIoproc, LongCycleGoesOutInSeveralChunks) {
  auto [tx, rx] = chunk_channel();
  TapIoContext context(tx, std::make_shared<std::atomic<std::uint64_t>>(0), false);
  std::vector<float> samples(std::size_t{2} * 10000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t frame = i / 2;  // both channels of a frame carry its number
    // Frame 7 holds 7 and 7, whose mean is 7, so output sample i must equal i. A lost, repeated or
    // reordered frame would show up.
    samples[i] = float(frame);
  }
  AudioBuffer buffer{2, std::uint32_t(samples.size() * 4), samples.data()};
  AudioBufferList list{1, &buffer};
  tap_ioproc(context, &list);
  auto chunks = drain(rx);
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<float> all;
  // Joined in arrival order, the three chunks must give back all 10000 frames.
  for (auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  ASSERT_EQ(all.size(), 10000u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], float(i));
}

}  // namespace
}  // namespace pelu::audio_capture::macos
