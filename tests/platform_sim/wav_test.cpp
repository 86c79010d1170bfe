/*
 * Files are built with wav_bytes, changed at fixed offsets where a case needs it, and read back
 * with read_wav, which gives either mono float samples with their rate or an error that names the
 * file. The offsets hold only for the 44-byte header that wav_bytes writes.
 */
#include "pelu/platform/sim/wav.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace pelu::platform::sim {
namespace {

TEST(Wav, ReadsPcm16AndMixesChannels) {
  test::TempDir dir;
  auto file = dir.write("s.wav", test::wav_bytes(22050, 2, {16384, 0, -32768, -32768}));
  auto sound = read_wav(file);
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(sound->rate_hz, 22050u);
  // Each frame is the mean of its channels over 32768: (16384 + 0) / 2 gives 0.25, and two
  // channels at -32768 give -1.
  EXPECT_EQ(sound->samples, (std::vector<float>{0.25f, -1.0f}));
}

TEST(Wav, SkipsOtherChunksAndAcceptsAnOpenDataLength) {
  test::TempDir dir;
  std::string bytes = test::wav_bytes(8000, 1, {8192, 8192, 8192});
  // A LIST chunk of odd length (padded) before the data, and the data length left open.
  std::string list = std::string("LIST") + char(3) + std::string(3, '\0') + "abc" + '\0';
  // Byte 36 is where the data chunk begins. The new chunk takes 12 bytes, which moves the data
  // length to byte 52.
  bytes.insert(36, list);
  bytes.replace(36 + list.size() + 4, 4, std::string(4, '\xff'));
  auto sound = read_wav(dir.write("s.wav", bytes));
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(sound->samples.size(), 3u);
}

TEST(Wav, RefusesWhatItCannotPlay) {
  test::TempDir dir;
  std::string pcm8 = test::wav_bytes(8000, 1, {1, 2});
  pcm8[34] = 8;  // bits per sample
  std::string floats = test::wav_bytes(8000, 1, {1, 2});
  floats[20] = 3;  // IEEE float
  std::string empty = test::wav_bytes(8000, 1, {});
  std::string no_channels = test::wav_bytes(8000, 1, {1});
  no_channels[22] = 0;
  // Cut inside the format chunk: its 16 bytes start at 20, and only 10 of them are left.
  std::string truncated = test::wav_bytes(8000, 1, {1, 2}).substr(0, 30);
  const std::pair<std::string, std::string> cases[] = {
      {"not a wav at all", "not a WAV file"},
      {pcm8, "only 16-bit PCM WAV files are played"},
      {floats, "only 16-bit PCM WAV files are played"},
      {empty, "no sound in the data chunk"},
      {no_channels, "unusable channel count or rate"},
      {truncated, "broken format chunk"},
      {std::string("RIFF\0\0\0\0WAVE", 12), "no format chunk"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    auto file = dir.write("bad.wav", bytes);
    auto sound = read_wav(file);
    ASSERT_FALSE(sound);
    EXPECT_EQ(sound.error(), file.string() + ": " + reason);
  }
}

}  // namespace
}  // namespace pelu::platform::sim
