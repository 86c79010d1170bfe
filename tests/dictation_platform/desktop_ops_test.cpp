// The desktop's control ops as the scenario file and the socket use them.

#include <gtest/gtest.h>

#include "pelu/platform/sim/sim_mac.h"

namespace pelu::platform::sim {
namespace {

// Feeds JSON lines through ControlRequest::parse and ControlOps::handle and checks the replies,
// after add_desktop_ops has tied the ops to a desktop. The desktop keeps its state between the
// lines of a test, so ax.get and pasteboard.get report what earlier lines set up.
ControlJson run(ControlOps& ops, std::string_view line) {
  auto request = ControlRequest::parse(line);
  EXPECT_TRUE(request.has_value()) << line;
  return ops.handle(*request);
}

TEST(DesktopOpsTest, FocusGetAndThePasteboard) {
  SimDesktop desktop;
  ControlOps ops;
  add_desktop_ops(ops, desktop);
  EXPECT_EQ(run(ops, R"({"op":"ax.focus","pid":600,"value":"RR 120/80","selection":[3,6]})")["ok"],
            true);
  auto got = run(ops, R"({"op":"ax.get"})");
  EXPECT_EQ(got["pid"], 600);
  EXPECT_EQ(got["selected_text"], "120/80");
  EXPECT_EQ(got["frontmost"], true);
  EXPECT_EQ(
      run(ops,
          R"({"op":"pasteboard.set","items":[[{"type":"public.png","hex":"89504e47"},{"type":"x.lazy","promised":true}],[{"type":"public.utf8-plain-text","text":"Befund"}]]})")
          ["ok"],
      true);
  auto pb = run(ops, R"({"op":"pasteboard.get"})");
  EXPECT_EQ(pb["items"][0][0]["hex"], "89504e47");
  EXPECT_EQ(pb["items"][0][1]["promised"], true);
  EXPECT_EQ(pb["items"][1][0]["text"], "Befund");
  EXPECT_EQ(pb["history"].size(), 1u);
  EXPECT_EQ(run(ops, R"({"op":"secure_input.set","on":true})")["ok"], true);
  EXPECT_TRUE(desktop.secure_input().IsSecureEventInputEnabled());
}

TEST(DesktopOpsTest, RefusesBadRequests) {
  SimDesktop desktop;
  ControlOps ops;
  add_desktop_ops(ops, desktop);
  // The selection [1,5] would end at 6 in a text of two units, and "zz" is not hex. The last two
  // depend on the shared desktop: since no ax.focus before them succeeds, ax.get has no focused
  // field and pid 9 is unknown.
  for (const char* line :
       {R"({"op":"ax.focus","pid":600,"value":"ab","selection":[1,5]})",
        R"({"op":"ax.focus","pid":0})", R"({"op":"ax.focus","pid":5,"copy":"later"})",
        R"({"op":"pasteboard.set","items":[[{"type":"a"}]]})",
        R"({"op":"pasteboard.set","items":[[{"type":"a","hex":"zz"}]]})", R"({"op":"ax.get"})",
        R"({"op":"ax.front","pid":9})"}) {
    EXPECT_EQ(run(ops, line)["ok"], false) << line;
  }
}

}  // namespace
}  // namespace pelu::platform::sim
