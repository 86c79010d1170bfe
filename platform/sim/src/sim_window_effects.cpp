#include "pelu/platform/sim/sim_window_effects.h"

namespace pelu::platform::sim {

struct SimWindowEffects::Shared {
  explicit Shared(const OsVersion& os) : os(os), main_thread(std::this_thread::get_id()) {}
  const OsVersion& os;
  const std::thread::id main_thread;
  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, SimWindowRecord, std::less<>> records;
  bool glass_fails = false;
  bool vibrancy_fails = false;
  bool window_missing = false;

  template <class F>
  void update(const std::string& label, F&& f) {
    std::lock_guard lock(mutex);
    f(records[label]);
  }
};

namespace {

using Shared = SimWindowEffects::Shared;

class SimLayer final : public CALayer {
 public:
  SimLayer(std::shared_ptr<Shared> shared, std::string label)
      : shared_(std::move(shared)), label_(std::move(label)) {}
  void setCornerRadius(double radius) override {
    shared_->update(label_, [&](SimWindowRecord& r) { r.layer_corner_radius = radius; });
  }
  void setMasksToBounds(bool masks) override {
    shared_->update(label_, [&](SimWindowRecord& r) { r.layer_masks_to_bounds = masks; });
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string label_;
};

class SimView final : public NSView {
 public:
  SimView(std::shared_ptr<Shared> shared, std::string label)
      : shared_(std::move(shared)), label_(std::move(label)), layer_(shared_, label_) {}
  void setWantsLayer(bool wants) override {
    std::lock_guard lock(shared_->mutex);
    shared_->records[label_].wants_layer = wants;
    wants_layer_ = wants;
  }
  CALayer* layer() override {
    std::lock_guard lock(shared_->mutex);
    return wants_layer_ ? &layer_ : nullptr;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string label_;
  SimLayer layer_;
  bool wants_layer_ = false;  // guarded by shared_->mutex
};

class SimWindow final : public NSWindow {
 public:
  SimWindow(std::shared_ptr<Shared> shared, std::string label)
      : shared_(std::move(shared)), label_(std::move(label)), view_(shared_, label_) {}
  void setOpaque(bool opaque) override {
    shared_->update(label_, [&](SimWindowRecord& r) { r.opaque = opaque; });
  }
  void setHasShadow(bool shadow) override {
    shared_->update(label_, [&](SimWindowRecord& r) { r.has_shadow = shadow; });
  }
  void setAnimationBehavior(NSWindowAnimationBehavior behavior) override {
    shared_->update(label_, [&](SimWindowRecord& r) { r.animation_behavior = behavior; });
  }
  NSView* contentView() override { return &view_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::string label_;
  SimView view_;
};

std::expected<void, EffectError> common_refusal(const Shared& shared) {
  if (std::this_thread::get_id() != shared.main_thread) {
    return std::unexpected(EffectError{EffectErrorKind::NotMainThread, "not on the main thread"});
  }
  if (shared.window_missing) {
    return std::unexpected(EffectError{EffectErrorKind::NoNativeWindow, "native window missing"});
  }
  return {};
}

nlohmann::ordered_json optional_json(const auto& value) {
  if (!value) return nullptr;
  return nlohmann::ordered_json(*value);
}

nlohmann::ordered_json glass_json(const GlassEffectSettings& g) {
  nlohmann::ordered_json out;
  out["corner_radius"] = g.corner_radius;
  if (g.tint_color) {
    out["tint_color"] = {g.tint_color->red, g.tint_color->green, g.tint_color->blue,
                         g.tint_color->alpha};
  } else {
    out["tint_color"] = nullptr;
  }
  out["style"] = g.style == GlassEffectSettings::Style::Regular ? "regular" : "clear";
  return out;
}

nlohmann::ordered_json vibrancy_json(const VibrancySettings& v) {
  return {{"material", v.material}, {"state", v.state}, {"corner_radius", v.corner_radius}};
}

}  // namespace

SimWindowEffects::SimWindowEffects(const OsVersion& os) : shared_(std::make_shared<Shared>(os)) {}

SimWindowEffects::~SimWindowEffects() = default;

std::shared_ptr<NSWindow> SimWindowEffects::native_window(std::string_view label) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->window_missing) return nullptr;
  }
  return std::make_shared<SimWindow>(shared_, std::string(label));
}

std::expected<void, EffectError> SimWindowEffects::add_glass_effect(
    std::string_view label, const GlassEffectSettings& settings) {
  std::lock_guard lock(shared_->mutex);
  auto refused = [&](EffectError e) -> std::expected<void, EffectError> {
    ++shared_->records[std::string(label)].glass_refused;
    return std::unexpected(std::move(e));
  };
  if (auto r = common_refusal(*shared_); !r) return refused(r.error());
  const auto version = shared_->os.operatingSystemVersion();
  if (version.majorVersion < 26) {
    return refused(
        EffectError{EffectErrorKind::SystemTooOld, "glass effect needs macOS 26 or later"});
  }
  if (shared_->glass_fails)
    return refused(EffectError{EffectErrorKind::Failed, "glass effect view could not be made"});
  SimWindowRecord& r = shared_->records[std::string(label)];
  r.glass = settings;
  r.vibrancy.reset();
  return {};
}

std::expected<void, EffectError> SimWindowEffects::add_vibrancy_view(
    std::string_view label, const VibrancySettings& settings) {
  std::lock_guard lock(shared_->mutex);
  auto refused = [&](EffectError e) -> std::expected<void, EffectError> {
    ++shared_->records[std::string(label)].vibrancy_refused;
    return std::unexpected(std::move(e));
  };
  if (auto r = common_refusal(*shared_); !r) return refused(r.error());
  if (shared_->vibrancy_fails) {
    return refused(EffectError{EffectErrorKind::Failed, "visual effect view could not be made"});
  }
  SimWindowRecord& r = shared_->records[std::string(label)];
  r.vibrancy = settings;
  r.glass.reset();
  return {};
}

void SimWindowEffects::set_glass_fails(bool fails) {
  std::lock_guard lock(shared_->mutex);
  shared_->glass_fails = fails;
}

void SimWindowEffects::set_vibrancy_fails(bool fails) {
  std::lock_guard lock(shared_->mutex);
  shared_->vibrancy_fails = fails;
}

void SimWindowEffects::set_native_window_missing(bool missing) {
  std::lock_guard lock(shared_->mutex);
  shared_->window_missing = missing;
}

std::optional<SimWindowRecord> SimWindowEffects::record(const std::string& label) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->records.find(label);
  if (it == shared_->records.end()) return std::nullopt;
  return it->second;
}

void SimWindowEffects::forget(const std::string& label) {
  std::lock_guard lock(shared_->mutex);
  shared_->records.erase(label);
}

nlohmann::ordered_json SimWindowEffects::records_json() const {
  std::lock_guard lock(shared_->mutex);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [label, r] : shared_->records) {
    nlohmann::ordered_json w;
    w["opaque"] = optional_json(r.opaque);
    w["has_shadow"] = optional_json(r.has_shadow);
    if (r.animation_behavior)
      w["animation_behavior"] = static_cast<std::int64_t>(*r.animation_behavior);
    else
      w["animation_behavior"] = nullptr;
    w["wants_layer"] = r.wants_layer;
    w["corner_radius"] = optional_json(r.layer_corner_radius);
    w["masks_to_bounds"] = optional_json(r.layer_masks_to_bounds);
    w["effect"] = r.glass      ? nlohmann::ordered_json("glass")
                  : r.vibrancy ? nlohmann::ordered_json("vibrancy")
                               : nlohmann::ordered_json(nullptr);
    w["glass"] = r.glass ? glass_json(*r.glass) : nlohmann::ordered_json(nullptr);
    w["vibrancy"] = r.vibrancy ? vibrancy_json(*r.vibrancy) : nlohmann::ordered_json(nullptr);
    w["glass_refused"] = r.glass_refused;
    w["vibrancy_refused"] = r.vibrancy_refused;
    out[label] = std::move(w);
  }
  return out;
}

}  // namespace pelu::platform::sim
