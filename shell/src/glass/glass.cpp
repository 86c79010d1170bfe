/*
 * Gives panel windows a translucent background, with an opaque panel as the last resort. The
 * builder makes the window transparent before it exists; the effect itself is added later on the
 * main thread. There the glass effect is tried first, then the vibrancy view, and if both fail the
 * page is told to drop its glass styling.
 */
#include "pelu/shell/glass/glass.h"

#include "pelu/log/log.h"

namespace pelu::shell {

namespace {

constexpr const char* kTarget = "pelu_med_desktop_lib::glass";

// The popover material, always active.
constexpr std::int64_t kPopoverMaterial = 6;
constexpr std::int64_t kStateActive = 1;

}  // namespace

// Removes the class at once and again whenever it comes back. It watches the document and not the
// root element, because the root may not exist yet when the script runs.
const char* const kOpaquePanelDocumentScript = R"JS((function () {
  'use strict';
  var strip = function () {
    var root = document.documentElement;
    if (root && root.classList.contains('glass')) root.classList.remove('glass');
  };
  strip();
  new MutationObserver(strip).observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['class']
  });
})();)JS";

fw::WindowSpec glass_builder(fw::WindowSpec spec) {
  spec.transparent = true;
  spec.initialization_scripts.push_back(kGlassGlobalScript);
  return spec;
}

void apply_glass(const fw::AppHandle& app, const fw::WindowPtr& window, double corner_radius) {
  if (!app || !window) return;
  auto effects = app->try_state<GlassEffects>();
  // A missing service is passed on as null, so the main-thread step still runs and falls back to
  // the opaque panel.
  platform::WindowEffects* service = effects ? effects->service : nullptr;
  // The window pointer is captured by value, so it is still held when the queued task runs.
  const bool queued = app->run_on_main_thread(
      [service, window, corner_radius] { apply_glass_on_main(service, *window, corner_radius); });
  // The panel then keeps the transparent background of its builder.
  if (!queued) log::warn(kTarget, "glass: main thread not reached: {}", fw::app_gone_error());
}

void apply_glass_on_main(platform::WindowEffects* effects, fw::Window& window,
                         double corner_radius) {
  const std::string& label = window.label();
  std::string failure = "no visual-effect service";
  if (effects) {
    if (auto native = effects->native_window(label)) {
      native->setOpaque(false);
      native->setHasShadow(false);
      native->setAnimationBehavior(platform::NSWindowAnimationBehavior::UtilityWindow);
      if (platform::NSView* content = native->contentView()) {
        // The view needs a backing layer before a corner radius can be set on it.
        content->setWantsLayer(true);
        if (platform::CALayer* layer = content->layer()) {
          layer->setCornerRadius(corner_radius);
          // Without clipping, the content would still paint into the rounded corners.
          layer->setMasksToBounds(true);
        }
      }
    }
    platform::GlassEffectSettings glass;
    glass.corner_radius = corner_radius;
    // Success ends here, so the two effects are not stacked on each other.
    if (effects->add_glass_effect(label, glass)) return;
    auto vibrancy =
        effects->add_vibrancy_view(label, {kPopoverMaterial, kStateActive, corner_radius});
    if (vibrancy) return;
    failure = vibrancy.error().message;
  }
  log::warn(kTarget, "glass: not available, opaque panel instead: {}", failure);
  // The document on screen now, and every document the window makes later.
  (void)window.eval(kRemoveGlassClassScript);
  (void)window.add_document_script(kOpaquePanelDocumentScript);
}

}  // namespace pelu::shell
