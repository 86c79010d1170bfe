// The simulated native windows and visual-effect service, and their control ops.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

using test::handle;

// Each test works on one SimMac from two sides: directly through the object that window_effects()
// returns, and through JSON requests to the control ops added for the same SimMac, so that what
// one side does is read back on the other. The first test takes the same records through a refusal
// for the system version, a newer version, forced failures and malformed requests; its later steps
// build on the state the earlier ones left. The second calls the effects from several threads
// while requests read and change the same state, and looks at the counts after the threads have
// joined.
TEST(GlassOps, GetShowsWhatEachWindowReceivedAndFailSwitchesTheEffects) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  EXPECT_EQ(handle(ops, R"({"op":"glass.get"})").dump(), R"({"ok":true,"windows":{}})");

  auto& fx = mac.window_effects();
  auto window = fx.native_window("call-prompt");
  ASSERT_TRUE(window);
  window->setOpaque(false);
  window->setHasShadow(false);
  window->setAnimationBehavior(NSWindowAnimationBehavior::UtilityWindow);
  EXPECT_EQ(window->contentView()->layer(), nullptr) << "no layer before the view wants one";
  window->contentView()->setWantsLayer(true);
  window->contentView()->layer()->setCornerRadius(24);
  window->contentView()->layer()->setMasksToBounds(true);
  // The refusal leaves a trace: the dump below has glass_refused at 1 while glass itself stays
  // null.
  auto glass = fx.add_glass_effect("call-prompt", {24.0});
  ASSERT_FALSE(glass);
  EXPECT_EQ(glass.error().kind, EffectErrorKind::SystemTooOld);
  ASSERT_TRUE(fx.add_vibrancy_view("call-prompt", {6, 1, 24.0}));
  EXPECT_EQ(
      handle(ops, R"({"op":"glass.get"})").dump(),
      R"({"ok":true,"windows":{"call-prompt":{"opaque":false,"has_shadow":false,"animation_behavior":4,)"
      R"("wants_layer":true,"corner_radius":24.0,"masks_to_bounds":true,"effect":"vibrancy","glass":null,)"
      R"("vibrancy":{"material":6,"state":1,"corner_radius":24.0},"glass_refused":1,"vibrancy_refused":0}}})");

  // The version is looked up at the time of the call, so the fx obtained earlier accepts glass
  // from here on.
  EXPECT_EQ(handle(ops, R"({"op":"os.version","major":26})")["ok"], true);
  ASSERT_TRUE(fx.add_glass_effect("dictation-indicator", {22.0}));
  EXPECT_EQ(handle(ops, R"({"op":"glass.get"})")["windows"]["dictation-indicator"]["glass"].dump(),
            R"({"corner_radius":22.0,"tint_color":null,"style":"regular"})");

  EXPECT_EQ(handle(ops, R"({"op":"glass.fail","glass":true,"vibrancy":true})")["ok"], true);
  EXPECT_EQ(fx.add_glass_effect("x", {1.0}).error().kind, EffectErrorKind::Failed);
  EXPECT_EQ(fx.add_vibrancy_view("x", {6, 1, 1.0}).error().message,
            "visual effect view could not be made");
  // A switch left out of the request keeps its value: vibrancy works again, while glass, set to
  // true above, still fails.
  EXPECT_EQ(handle(ops, R"({"op":"glass.fail","vibrancy":false})")["ok"], true);
  EXPECT_TRUE(fx.add_vibrancy_view("x", {6, 1, 1.0}));
  EXPECT_FALSE(fx.add_glass_effect("x", {1.0}));

  // The op wants at least one switch, takes only booleans, and refuses a misspelled field instead
  // of ignoring it.
  EXPECT_EQ(handle(ops, R"({"op":"glass.fail"})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"glass.fail","glass":"yes"})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"glass.fail","glas":true})")["ok"], false);
  EXPECT_EQ(handle(ops, R"({"op":"glass.get","label":"x"})")["ok"], false);
}

TEST(GlassOps, CallsFromSeveralThreadsWhileTheRecordsAreRead) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  auto& fx = mac.window_effects();
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&fx, t] {
      // One label per thread keeps the refusals of each window apart, so that their number can be
      // checked exactly.
      const std::string label = "panel-" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        auto w = fx.native_window(label);
        w->setOpaque(i % 2 == 0);
        w->contentView()->setWantsLayer(true);
        if (auto* layer = w->contentView()->layer()) layer->setCornerRadius(i);
        // Off the main thread the effects are refused.
        EXPECT_EQ(fx.add_vibrancy_view(label, {6, 1, 1.0}).error().kind,
                  EffectErrorKind::NotMainThread);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) (void)handle(ops, R"({"op":"glass.get"})");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) (void)handle(ops, R"({"op":"glass.fail","glass":true})");
  });
  for (auto& t : threads) t.join();
  auto reply = handle(ops, R"({"op":"glass.get"})");
  ASSERT_EQ(reply["windows"].size(), 4u);
  // One refused call in each of the 200 turns; an update lost between threads would make this
  // smaller.
  EXPECT_EQ(reply["windows"]["panel-0"]["vibrancy_refused"], 200);
}

}  // namespace
}  // namespace pelu::platform::sim
