#pragma once
// Signals as the control side writes them:
//   {"kind": "silence"}
//   {"kind": "constant", "value": v}          v in -1..1
//   {"kind": "sine", "hz": f, "amp": a}       f in (0, 100000], a in 0..1
//   {"kind": "wav", "path": P}                a 16-bit PCM WAV file, looped
//
// Thread safety: plain functions; the signals they make may be called from any
// thread and do not allocate.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pelu/platform/sim/control_request.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/wav.h"

namespace pelu::platform::sim {

struct SignalSpec {
  Signal signal;
  ControlJson description;  // the object as read back, with a wav path made absolute
};

// Reads the signal object of field `field`; a WAV file is read now, so that a bad
// file is an error of the request. Relative paths are taken from `base_dir`.
std::expected<SignalSpec, std::string> signal_from_json(const ControlJson& value,
                                                        std::string_view field,
                                                        const std::filesystem::path& base_dir);

// A looped recording: the sound's frames played at the device's rate (nearest
// earlier sample when the rates differ).
Signal looped(std::shared_ptr<const WavSound> sound);

}  // namespace pelu::platform::sim
