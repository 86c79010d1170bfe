/*
 * Checks how Framer cuts a stream of samples, pushed in pieces of any size, into frames of one
 * fixed length. A push returns the frames it completed and keeps the rest pending; flush pads that
 * rest with zeros and returns it as the last frame. Numbering runs on across pushes and flush,
 * with pts equal to seq times the frame length.
 */
#include "pelu/audio_capture/framer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pelu::audio_capture {
namespace {

// Consecutive values make a sample's position readable from its value, and starting at 1 keeps
// real samples distinct from zero padding.
std::vector<float> ramp(std::size_t n, float start = 1) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// 700 is 2 * 320 + 60, so flush returns 60 samples and 260 zeros; a second flush finds nothing
// pending.
TEST(Framer, SevenHundredSamplesAtThreeTwenty) {
  Framer framer(320);
  auto input = ramp(700);
  auto frames = framer.push(input);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].seq, 0u);
  EXPECT_EQ(frames[0].pts, 0u);
  EXPECT_EQ(frames[1].seq, 1u);
  EXPECT_EQ(frames[1].pts, 320u);
  EXPECT_EQ(frames[1].samples, std::vector<float>(input.begin() + 320, input.begin() + 640));
  EXPECT_EQ(framer.pending(), 60u);

  auto last = framer.flush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->seq, 2u);
  EXPECT_EQ(last->pts, 640u);
  ASSERT_EQ(last->samples.size(), 320u);
  EXPECT_EQ(std::vector<float>(last->samples.begin(), last->samples.begin() + 60),
            std::vector<float>(input.begin() + 640, input.end()));
  EXPECT_EQ(std::vector<float>(last->samples.begin() + 60, last->samples.end()),
            std::vector<float>(260, 0));
  EXPECT_FALSE(framer.flush());
}

TEST(Framer, FramesSpanPushesAndKeepNumbering) {
  struct Row {
    std::uint64_t frame_len;
    std::vector<std::size_t> pushes;
    std::size_t frames;
    std::size_t pending;
  };
  // In the last row ten pushes of 512 make 5120 samples: one frame of 4800, and 320 pending.
  const Row rows[] = {
      {320, {100, 100, 100, 20}, 1, 0},
      {320, {0, 0}, 0, 0},
      {1, {3, 0, 2}, 5, 0},
      {320, {1280}, 4, 0},
      {4800, {512, 512, 512, 512, 512, 512, 512, 512, 512, 512}, 1, 320},
  };
  for (const auto& row : rows) {
    Framer framer(row.frame_len);
    std::vector<Frame> frames;
    float next = 0;
    for (std::size_t n : row.pushes) {
      // The ramp continues from the previous push, so frame i must open with the value i *
      // frame_len.
      auto input = ramp(n, next);
      next += float(n);
      for (auto& f : framer.push(input)) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), row.frames);
    EXPECT_EQ(framer.pending(), row.pending);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].seq, i);
      EXPECT_EQ(frames[i].pts, i * row.frame_len);
      EXPECT_EQ(frames[i].samples.front(), float(i * row.frame_len));  // no sample lost or repeated
    }
  }
}

TEST(Framer, SeqThreeOfThreeTwentyHasPts960) {
  Framer framer(320);
  auto frames = framer.push(std::vector<float>(std::size_t{4} * 320, 0.5f));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].seq, 3u);
  EXPECT_EQ(frames[3].pts, 960u);
}

TEST(FramerDeathTest, ZeroFrameLength) { EXPECT_DEATH(Framer(0), "frame_len must be positive"); }

}  // namespace
}  // namespace pelu::audio_capture
