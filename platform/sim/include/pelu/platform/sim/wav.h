#pragma once
// Reads 16-bit PCM WAV files for signals that play recorded sound (speech for a
// demo), mixed down to one channel.
//
// Thread safety: a plain function.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pelu::platform::sim {

struct WavSound {
  std::uint32_t rate_hz = 0;
  std::vector<float> samples;  // one channel, -1..1
};

// At most this many bytes are read from a WAV file.
inline constexpr std::uintmax_t kMaxWavBytes = 64 << 20;

// The file's sound; the error says why it is not a 16-bit PCM WAV with sound in it.
std::expected<WavSound, std::string> read_wav(const std::filesystem::path& file);

}  // namespace pelu::platform::sim
