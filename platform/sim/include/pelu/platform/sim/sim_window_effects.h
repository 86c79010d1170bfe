#pragma once
// The simulated native windows and window visual-effect service: records what each
// window received (by label) and can be made to refuse either effect.
//
// The glass effect needs macOS 26 or later (the simulated version says which);
// the vibrancy view is available on every supported version. Both refuse calls
// made off the thread that built the service (the main thread).
//
// Records are kept by label: a later window with the same label writes into the
// same record until it is forgotten.
//
// Thread safety: any thread; one mutex guards the records and the switches.

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "pelu/platform/os_version.h"
#include "pelu/platform/window_effects.h"

namespace pelu::platform::sim {

// What one native window received.
struct SimWindowRecord {
  std::optional<bool> opaque;
  std::optional<bool> has_shadow;
  std::optional<NSWindowAnimationBehavior> animation_behavior;
  bool wants_layer = false;
  std::optional<double> layer_corner_radius;
  std::optional<bool> layer_masks_to_bounds;
  std::optional<GlassEffectSettings> glass;
  std::optional<VibrancySettings> vibrancy;
  int glass_refused = 0;
  int vibrancy_refused = 0;
};

class SimWindowEffects final : public WindowEffects {
 public:
  // The calling thread counts as the main thread.
  explicit SimWindowEffects(const OsVersion& os);
  ~SimWindowEffects() override;
  SimWindowEffects(const SimWindowEffects&) = delete;
  SimWindowEffects& operator=(const SimWindowEffects&) = delete;

  std::shared_ptr<NSWindow> native_window(std::string_view label) override;
  std::expected<void, EffectError> add_glass_effect(std::string_view label,
                                                    const GlassEffectSettings& settings) override;
  std::expected<void, EffectError> add_vibrancy_view(std::string_view label,
                                                     const VibrancySettings& settings) override;

  // Control side.
  // A failing effect is refused with EffectErrorKind::Failed until switched back.
  void set_glass_fails(bool fails);
  void set_vibrancy_fails(bool fails);
  // Labels without a native window (as a window whose native object is gone).
  void set_native_window_missing(bool missing);
  std::optional<SimWindowRecord> record(const std::string& label) const;
  // Every window that received something, by label:
  // {"label": {"opaque", "has_shadow", "animation_behavior", "wants_layer",
  //  "corner_radius", "masks_to_bounds", "effect": "glass"|"vibrancy"|null,
  //  "glass": {...}|null, "vibrancy": {...}|null, "glass_refused",
  //  "vibrancy_refused"}}; fields never set are null.
  nlohmann::ordered_json records_json() const;
  void forget(const std::string& label);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelu::platform::sim
