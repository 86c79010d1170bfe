// The glass look of a panel on the simulated Mac: which effect, which settings,
// and the opaque panel when neither effect is there.
#include "pelu/shell/glass/glass.h"

#include <gtest/gtest.h>

#include <thread>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/platform/sim/sim_window_effects.h"

namespace pelu::shell {
namespace {

using platform::NSWindowAnimationBehavior;
using platform::sim::SimWindowEffects;

// Runs the glass code against a simulated effect service and a mock application, then reads back
// what the service recorded under the panel's label. A panel is built from a transparent window
// spec, the look is requested, and the queued main-thread work is run before a record is read. The
// simulated OS version and the failure switches must be set before the panel is made, since they
// decide which effect gets recorded. Where no effect can be had, the checks turn to the log and to
// the scripts of the window.
constexpr const char* kTarget = "pelu_med_desktop_lib::glass";

struct Glass : ::testing::Test {
  platform::sim::SimOsVersion os{{15, 4, 0}};
  // Keeps looking at os, so a later os.set still changes which effect is supported. os must stay
  // declared first, because members are built in the order of their declaration.
  SimWindowEffects effects{os};
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  log::Capture logs;

  // Hands over a plain pointer to the fixture's service, so a test switches and reads the same
  // object that the application uses.
  void SetUp() override { app->manage(std::make_shared<GlassEffects>(GlassEffects{&effects})); }

  std::shared_ptr<fw::mock::MockWindow> panel(const std::string& label, double radius) {
    fw::WindowSpec spec;
    spec.label = label;
    spec.content = fw::WindowSpec::LocalPage{label + ".html"};
    auto built = app->build_window(glass_builder(spec));
    EXPECT_TRUE(built);
    apply_glass(app, *built, radius);
    // apply_glass only queues its work, so nothing is recorded before this call. Panels whose
    // effects fail pass through here too, so the fallback has to fit into the same single task.
    EXPECT_EQ(app->run_pending(), 1) << "the look is applied on the main thread";
    return app->window(label);
  }
  // These settings are the same for either effect and stay even when both effects fail. The ASSERT
  // leaves only this helper, so the calling test goes on after a missing record.
  void expect_rounded_shadowless(const std::string& label, double radius) {
    auto r = effects.record(label);
    ASSERT_TRUE(r);
    // opaque is an optional, and an empty one is not equal to false, so this passes only if the
    // value was really set.
    EXPECT_EQ(r->opaque, false);
    EXPECT_EQ(r->has_shadow, false);
    EXPECT_EQ(r->animation_behavior, NSWindowAnimationBehavior::UtilityWindow);
    EXPECT_TRUE(r->wants_layer);
    EXPECT_EQ(r->layer_corner_radius, radius);
    EXPECT_EQ(r->layer_masks_to_bounds, true);
  }
};

TEST(GlassBuilder, MakesTheWindowAndItsWebViewTransparentAndSetsTheGlobal) {
  fw::WindowSpec spec;
  spec.initialization_scripts = {"window.x = 1;"};
  // The spec's own script must stay first in the list; the global is added behind it.
  auto glass = glass_builder(spec);
  EXPECT_TRUE(glass.transparent);
  EXPECT_EQ(glass.initialization_scripts,
            (std::vector<std::string>{"window.x = 1;", "window.__PELU_GLASS__ = 'glass';"}));
}

TEST_F(Glass, BeforeMacOS26TheVibrancyViewWithThePopoverMaterial) {
  auto w = panel("call-prompt", 24.0);
  expect_rounded_shadowless("call-prompt", 24.0);
  auto r = effects.record("call-prompt");
  EXPECT_FALSE(r->glass);
  ASSERT_TRUE(r->vibrancy);
  EXPECT_EQ(*r->vibrancy, (platform::VibrancySettings{6, 1, 24.0}));
  EXPECT_EQ(r->glass_refused, 1) << "the glass effect was asked first";
  // Glass being refused on an older system is the normal case: it must neither run a fallback
  // script in the page nor leave a log record.
  EXPECT_TRUE(w->scripts().empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(Glass, FromMacOS26TheGlassEffect) {
  os.set({26, 0, 0});
  panel("dictation-indicator", 22.0);
  expect_rounded_shadowless("dictation-indicator", 22.0);
  auto r = effects.record("dictation-indicator");
  ASSERT_TRUE(r->glass);
  EXPECT_EQ(*r->glass, (platform::GlassEffectSettings{
                           22.0, std::nullopt, platform::GlassEffectSettings::Style::Regular}));
  // Once glass has succeeded, no vibrancy view may be added as well.
  EXPECT_FALSE(r->vibrancy);
}

TEST_F(Glass, BothEffectsFailingLeaveAnOpaquePanelForThisAndEveryLaterDocument) {
  os.set({26, 1, 0});
  // Version 26.1 would allow glass, so each effect has to be made to fail before the fallback is
  // reached.
  effects.set_glass_fails(true);
  effects.set_vibrancy_fails(true);
  auto w = panel("call-prompt", 24.0);
  expect_rounded_shadowless("call-prompt", 24.0);
  EXPECT_TRUE(logs.contains(
      kTarget, "glass: not available, opaque panel instead: visual effect view could not be made"));
  // This script changes the document that is already loaded; the document script checked next does
  // the same job for documents loaded later.
  EXPECT_EQ(w->scripts(),
            std::vector<std::string>{"document.documentElement.classList.remove('glass');"});
  EXPECT_EQ(w->document_scripts(), std::vector<std::string>{kOpaquePanelDocumentScript});
  EXPECT_EQ(w->spec().initialization_scripts,
            std::vector<std::string>{"window.__PELU_GLASS__ = 'glass';"})
      << "the global stays";
  int warnings = 0;
  for (const auto& rec : logs.records()) warnings += rec.level == log::Level::Warn;
  EXPECT_EQ(warnings, 1);
}

TEST_F(Glass, WithoutANativeWindowTheEffectsAreStillAsked) {
  effects.set_native_window_missing(true);
  auto w = panel("call-prompt", 24.0);
  EXPECT_TRUE(
      logs.contains(kTarget, "glass: not available, opaque panel instead: native window missing"));
  // A record exists although the window is missing, which shows that the service was called for
  // this label.
  auto r = effects.record("call-prompt");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->opaque.has_value()) << "no native settings without the window";
  EXPECT_EQ(w->document_scripts().size(), 1u);
}

TEST_F(Glass, WithoutAnEffectServiceThePanelIsOpaque) {
  // A second application is needed because SetUp has already registered the service with app, and
  // panel() works only on app.
  auto bare = fw::mock::MockApp::create();
  fw::WindowSpec spec;
  spec.label = "call-prompt";
  auto built = bare->build_window(glass_builder(spec));
  ASSERT_TRUE(built);
  apply_glass(bare, *built, 24.0);
  bare->run_pending();
  EXPECT_TRUE(logs.contains(
      kTarget, "glass: not available, opaque panel instead: no visual-effect service"));
  EXPECT_EQ(bare->window("call-prompt")->document_scripts().size(), 1u);
}

TEST_F(Glass, TheEffectServiceRefusesCallsOffTheMainThread) {
  // A default-constructed expected<void> counts as success, so a call that never ran would fail
  // the ASSERTs. The results are read after join(), once the thread has finished writing them.
  std::expected<void, platform::EffectError> glass, vibrancy;
  std::thread([&] {
    glass = effects.add_glass_effect("call-prompt", {24.0});
    vibrancy = effects.add_vibrancy_view("call-prompt", {6, 1, 24.0});
  }).join();
  ASSERT_FALSE(glass);
  EXPECT_EQ(glass.error().kind, platform::EffectErrorKind::NotMainThread);
  ASSERT_FALSE(vibrancy);
  EXPECT_EQ(vibrancy.error().kind, platform::EffectErrorKind::NotMainThread);
}

TEST_F(Glass, NoOtherWindowReceivesGlass) {
  fw::WindowSpec main;
  main.label = "main";
  main.content = *Url::parse("https://praxis.example/");
  ASSERT_TRUE(app->build_window(main));
  panel("call-prompt", 24.0);
  auto json = effects.records_json();
  // Two windows but one entry: the service was not called for main. The effect is vibrancy because
  // the fixture starts at version 15.4.
  ASSERT_EQ(json.size(), 1u);
  EXPECT_TRUE(json.contains("call-prompt"));
  EXPECT_EQ(json["call-prompt"]["effect"], "vibrancy");
  EXPECT_EQ(json["call-prompt"]["vibrancy"]["corner_radius"], 24.0);
}

}  // namespace
}  // namespace pelu::shell
