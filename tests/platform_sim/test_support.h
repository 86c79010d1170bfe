/*
 * Builds small WAV files in memory and sends one control request given as JSON text. A line that
 * does not parse comes back as an error reply, in the same form as other replies, so tests check
 * both alike.
 */
#pragma once
// Helpers of the simulated Mac's tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelu/platform/sim/control_ops.h"
#include "pelu/test/temp_dir.h"

namespace pelu::platform::sim::test {

using pelu::test::TempDir;

// A 16-bit PCM WAV file's bytes.
inline std::string wav_bytes(std::uint32_t rate_hz, std::uint16_t channels,
                             const std::vector<std::int16_t>& samples) {
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
  };
  std::uint32_t data = std::uint32_t(samples.size() * 2);
  out += "RIFF";
  // What follows this field before the samples: 4 bytes of "WAVE", 24 of format chunk and 8 of
  // data chunk header.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate_hz);
  u32(rate_hz * channels * 2);
  u16(std::uint16_t(channels * 2));
  u16(16);
  out += "data";
  u32(data);
  for (auto s : samples) u16(std::uint16_t(s));
  return out;
}

inline ControlJson handle(const ControlOps& ops, const std::string& line) {
  auto r = ControlRequest::parse(line);
  if (!r) return ControlOps::error_reply(r.error());
  return ops.handle(*r);
}

}  // namespace pelu::platform::sim::test
