#include "pelu/platform/sim/wav.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

namespace pelu::platform::sim {

namespace {

std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t u16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::expected<WavSound, std::string> read_wav(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(file.string() + ": cannot be read (" + ec.message() + ")");
  if (size > kMaxWavBytes)
    return std::unexpected(file.string() + ": larger than " + std::to_string(kMaxWavBytes) +
                           " bytes");
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes(size);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
    return std::unexpected(file.string() + ": cannot be read");
  }
  auto bad = [&](std::string_view why) {
    return std::unexpected(file.string() + ": " + std::string(why));
  };
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return bad("not a WAV file");
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool have_format = false;
  const unsigned char* data = nullptr;
  std::size_t data_bytes = 0;
  std::size_t pos = 12;
  while (pos + 8 <= size) {
    const unsigned char* chunk = bytes.data() + pos;
    std::size_t length = u32(chunk + 4);
    std::size_t available = size - pos - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > available) return bad("broken format chunk");
      format = u16(chunk + 8);
      channels = u16(chunk + 10);
      rate = u32(chunk + 12);
      bits = u16(chunk + 22);
      // WAVE_FORMAT_EXTENSIBLE names the sample format in its sub-format GUID.
      if (format == 0xFFFE && length >= 40) format = u16(chunk + 32);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Streamed files may leave the data length open; the rest of the file is it.
      data = chunk + 8;
      data_bytes = std::min(length, available);
      break;
    }
    if (length > available) break;
    pos += 8 + length + (length & 1);
  }
  if (!have_format) return bad("no format chunk");
  if (format != 1 || bits != 16) return bad("only 16-bit PCM WAV files are played");
  if (channels == 0 || rate == 0 || rate > 768000) return bad("unusable channel count or rate");
  if (!data) return bad("no data chunk");
  const std::size_t frames = data_bytes / (std::size_t{2} * channels);
  if (frames == 0) return bad("no sound in the data chunk");
  WavSound sound;
  sound.rate_hz = rate;
  sound.samples.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      auto v = std::int16_t(u16(data + (f * channels + c) * 2));
      sum += float(v) / 32768.0f;
    }
    sound.samples[f] = sum / float(channels);
  }
  return sound;
}

}  // namespace pelu::platform::sim
