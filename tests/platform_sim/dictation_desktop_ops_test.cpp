// The simulated workspace, the preference domains and the permission prompts,
// and their control ops.
#include <gtest/gtest.h>

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {
namespace {

// A line that fails to parse becomes an error reply as well, so tests see either kind of failure
// in the same form.
ControlJson handle(const ControlOps& ops, const char* line) {
  auto r = ControlRequest::parse(line);
  if (!r) return ControlOps::error_reply(r.error());
  return ops.handle(*r);
}

TEST(WorkspaceOps, TheDesktopsFrontAndTheActivationsAskedFor) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  // With no app in front, pid is present as null rather than left out.
  EXPECT_EQ(handle(ops, R"({"op":"workspace.frontmost"})").dump(),
            R"({"ok":true,"pid":null,"activations":[]})");
  mac.desktop().put_app({.pid = 700, .name = "Word"});
  mac.desktop().set_frontmost(700);
  EXPECT_EQ(mac.workspace().frontmostApplicationProcessIdentifier(), 700);
  // Clearing the front first shows that the successful activation below is what brings 700 back;
  // the final reply names it as frontmost.
  mac.desktop().set_frontmost(std::nullopt);
  EXPECT_EQ(mac.workspace().activateRunningApplication(700, 0), true);
  // No app has this pid, so the answer is nullopt, distinct from the false of a refused
  // activation. The activation log records both as "activated": false.
  EXPECT_EQ(mac.workspace().activateRunningApplication(12345, 0), std::nullopt);
  mac.desktop().set_activation_refused(true);
  EXPECT_EQ(mac.workspace().activateRunningApplication(700, 0), false);
  EXPECT_EQ(
      handle(ops, R"({"op":"workspace.frontmost"})").dump(),
      R"({"ok":true,"pid":700,"activations":[{"pid":700,"activated":true},{"pid":12345,"activated":false},)"
      R"({"pid":700,"activated":false}]})");
  // The op takes no fields, so a stray pid is refused.
  EXPECT_EQ(handle(ops, R"({"op":"workspace.frontmost","pid":1})")["ok"], false);
}

TEST(WorkspaceOps, ReduceMotion) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  EXPECT_FALSE(mac.workspace().accessibilityDisplayShouldReduceMotion());
  EXPECT_EQ(handle(ops, R"({"op":"workspace.reduce_motion","on":true})").dump(),
            R"({"ok":true,"on":true})");
  EXPECT_TRUE(mac.workspace().accessibilityDisplayShouldReduceMotion());
  EXPECT_EQ(handle(ops, R"({"op":"workspace.reduce_motion","on":"yes"})")["ok"], false);
}

TEST(HIToolboxOps, TheFnUsageValueAndRefusedWrites) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  auto& prefs = mac.preferences();
  // Setting the value through the op does not count as a write; the counters follow the preference
  // calls made below.
  EXPECT_EQ(handle(ops, R"({"op":"hitoolbox.fn_usage","value":2})").dump(),
            R"({"ok":true,"value":2,"writes":0,"synchronizations":0})");
  prefs.CFPreferencesSetValue("AppleFnUsageType", CFPropertyValue(std::int64_t{0}),
                              "com.apple.HIToolbox", CFPreferencesUser::CurrentUser,
                              CFPreferencesHost::AnyHost);
  EXPECT_TRUE(prefs.CFPreferencesSynchronize("com.apple.HIToolbox", CFPreferencesUser::CurrentUser,
                                             CFPreferencesHost::AnyHost));
  // Without a `value` field the stored value stays, so the reply shows the 0 written above.
  // Refusal applies to the writes that follow.
  EXPECT_EQ(handle(ops, R"({"op":"hitoolbox.fn_usage","refuse_writes":true})").dump(),
            R"({"ok":true,"value":0,"writes":1,"synchronizations":1})");
  prefs.CFPreferencesSetValue("AppleFnUsageType", CFPropertyValue(std::int64_t{3}),
                              "com.apple.HIToolbox", CFPreferencesUser::CurrentUser,
                              CFPreferencesHost::AnyHost);
  // The set call returns nothing, so the refusal shows up here, and in the value that still reads
  // 0 instead of 3.
  EXPECT_FALSE(prefs.CFPreferencesSynchronize("com.apple.HIToolbox", CFPreferencesUser::CurrentUser,
                                              CFPreferencesHost::AnyHost));
  EXPECT_EQ(prefs.CFPreferencesCopyAppValue("AppleFnUsageType", "com.apple.HIToolbox"),
            CFPropertyValue(std::int64_t{0}));
  // An explicit null differs from a missing field: the value becomes null, where leaving it out
  // would have kept the 0.
  EXPECT_EQ(handle(ops, R"({"op":"hitoolbox.fn_usage","value":null})")["value"], nullptr);
  EXPECT_EQ(handle(ops, R"({"op":"hitoolbox.fn_usage","value":[1]})")["ok"], false);
}

TEST(TrustOps, PromptsAnswerFromThePrivacySwitchesAndAreCounted) {
  SimMac mac;
  ControlOps ops;
  add_control_ops(ops, mac);
  // The argument asks for a prompt. It is counted even though the answer is false, and asking does
  // not grant the access.
  EXPECT_FALSE(mac.accessibility_prompt().AXIsProcessTrustedWithOptions(true));
  // The switch is set beforehand, so the request returns true. It is still counted, under
  // post_requests and not under prompts.
  mac.keyboard().set_post_event_access(true);
  EXPECT_TRUE(mac.accessibility_prompt().CGRequestPostEventAccess());
  EXPECT_EQ(handle(ops, R"({"op":"trust.prompts"})").dump(),
            R"({"ok":true,"prompts":1,"post_requests":1})");
}

}  // namespace
}  // namespace pelu::platform::sim
