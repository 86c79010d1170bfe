/*
 * Turns a JSON signal object into a playable Signal plus a JSON description of it. ControlFields
 * reads the fields and keeps any error, which is tested once more at the end, so a half-filled
 * spec never leaves the function. WAV files are read at parse time and then looped from memory.
 */
#include "pelu/platform/sim/signal_json.h"

namespace pelu::platform::sim {

Signal looped(std::shared_ptr<const WavSound> sound) {
  return [sound = std::move(sound)](std::uint64_t frame, std::uint32_t rate_hz) {
    const std::size_t n = sound->samples.size();
    // Maps the output frame to the sound's own rate, rounding down without interpolation: frame 10
    // at 48000 Hz of a 24000 Hz sound gives sample 5. A rate of 0 cannot be divided by, so the
    // frame is used as is.
    std::uint64_t at =
        rate_hz == sound->rate_hz || rate_hz == 0
            ? frame
            : std::uint64_t(double(frame) * double(sound->rate_hz) / double(rate_hz));
    return sound->samples[std::size_t(at % n)];
  };
}

std::expected<SignalSpec, std::string> signal_from_json(const ControlJson& value,
                                                        std::string_view field,
                                                        const std::filesystem::path& base_dir) {
  const std::string name(field);
  if (!value.is_object()) return std::unexpected("field `" + name + "` must be a signal object");
  ControlFields f(value, name + ".", base_dir);
  const std::string kind = f.string("kind");
  SignalSpec spec;
  if (kind == "silence") {
    spec.signal = silence();
    spec.description = {{"kind", "silence"}};
  } else if (kind == "constant") {
    double v = f.number("value", -1, 1);
    spec.signal = constant(float(v));
    spec.description = {{"kind", "constant"}, {"value", v}};
  } else if (kind == "sine") {
    double hz = f.number("hz", 0, 100000);
    double amp = f.number("amp", 0, 1);
    // The range passed above includes 0, so 0 is refused here. An error already held is kept.
    if (!f.error() && hz <= 0) f.fail("field `" + name + ".hz` must be above 0");
    spec.signal = sine(hz, float(amp));
    spec.description = {{"kind", "sine"}, {"hz", hz}, {"amp", amp}};
  } else if (kind == "wav") {
    std::filesystem::path path = f.path("path");
    if (!f.error()) {
      auto sound = read_wav(path);
      if (!sound) return std::unexpected("field `" + name + ".path`: " + sound.error());
      spec.signal = looped(std::make_shared<const WavSound>(std::move(*sound)));
      spec.description = {{"kind", "wav"}, {"path", path.lexically_normal().string()}};
    }
  } else if (!f.error()) {
    f.fail("field `" + name + ".kind` must be \"silence\", \"constant\", \"sine\" or \"wav\"");
  }
  if (auto e = f.error()) return std::unexpected(*e);
  return spec;
}

}  // namespace pelu::platform::sim
