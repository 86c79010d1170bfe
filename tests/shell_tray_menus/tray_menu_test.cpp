// The tray menu by server source: items, labels, order, check marks, enabled
// states, the info row; the icon and ServerItems.
#include <QImage>

#include "pelu/platform/sim/sim_managed_preferences.h"
#include "pelu/shell/app/config.h"
#include "pelu/shell/app/setup.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/tray_menus/app_menu.h"
#include "tray_fixture.h"

namespace pelu::shell {
namespace {

using Kind = fw::MenuItemSpec::Kind;
using test::app_with_server;

// The part of a menu item that can be compared in one table. Accelerators and the about data are
// left out and checked on their own.
struct Row {
  Kind kind;
  std::string id;
  std::string text;
  bool enabled;
  bool checked;
  bool operator==(const Row&) const = default;
};

// Lets a failed comparison print readable rows. The kind appears as its number, counted in the
// order of the enum.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << static_cast<int>(r.kind) << ", " << r.id << ", " << r.text << ", "
            << r.enabled << ", " << r.checked << "}";
}

std::vector<Row> rows(const std::vector<fw::MenuItemSpec>& menu) {
  std::vector<Row> out;
  out.reserve(menu.size());
  for (const auto& s : menu) out.push_back({s.kind, s.id, s.text, s.enabled, s.checked});
  return out;
}

TEST(TrayMenu, StoredOwnServerHasEveryItemInOrderWithItsInfoRow) {
  // The port is there on purpose: the info row expected below names only the host, so 8443 must
  // not appear in it.
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example:8443");
  auto specs = app->tray_specs();
  ASSERT_EQ(specs.size(), 1u);
  // The commit id is taken from the build, so any commit passes, but 0.12.0 is written out and has
  // to be changed together with the application's version.
  const std::string version = "Version 0.12.0 (" + std::string(build_commit_id()) + ")";
  EXPECT_EQ(
      rows(specs[0].menu),
      (std::vector<Row>{
          {Kind::Normal, "tray-show", "Pelu-Med anzeigen", true, false},
          {Kind::Normal, "tray-dictation-editor", "Diktat-Editor öffnen", false, false},
          {Kind::Separator, "", "", true, false},
          {Kind::Normal, "", "Server: praxis.example", false, false},
          {Kind::Check, "tray-server-cloud", "Pelu-Med Cloud", true, false},
          {Kind::Check, "tray-server-test", "Testsystem (test.pelu-med.example)", true, false},
          {Kind::Normal, "tray-server-other", "Anderen Server\u2026", true, false},
          {Kind::Separator, "", "", true, false},
          {Kind::Check, "tray-call-prompt", "Anrufe erkennen (Teams, Zoom, Webex, Browser)", true,
           true},
          {Kind::Separator, "", "", true, false},
          {Kind::About, "", "Über Pelu-Med", true, false},
          {Kind::Normal, "", version, false, false},
          {Kind::Normal, "tray-diagnostics", "Diagnosedaten exportieren\u2026", true, false},
          {Kind::Separator, "", "", true, false},
          {Kind::Normal, "tray-quit", "Pelu-Med beenden", true, false},
      }));
  for (const auto& s : specs[0].menu) EXPECT_TRUE(s.accelerator.empty()) << s.id;
  // Index 10 is the About row, counted from 0 in the table above. Adding or removing a row before
  // it moves this index.
  EXPECT_EQ(specs[0].menu[10].about, about_metadata(*app));
}

// One server with what the tray must make of it. An empty info means that the menu has no info row
// at all, not a row without text.
struct SourceCase {
  ServerSource source;
  std::string server;
  std::optional<std::string> info;
  bool server_items_enabled;
  bool cloud_checked;
  bool test_checked;
};

class TrayBySource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TrayBySource, InfoRowEnabledStatesAndCheckMarks) {
  const SourceCase& c = GetParam();
  auto app = app_with_server(c.source, c.server);
  // The text is checked at its source first and then in the menu, so a failure tells whether the
  // wording or the building of the menu is wrong.
  EXPECT_EQ(server_info_text(*app->try_state<ActiveServer>()), c.info);
  auto menu = app->tray_specs().at(0).menu;
  // Slot 3 follows show, editor and separator. With an info row it holds a Normal item without an
  // id; without one the cloud item moves up into it, which is a Check item with an id, and
  // has_info becomes false.
  const bool has_info = menu[3].kind == Kind::Normal && menu[3].id.empty();
  EXPECT_EQ(has_info, c.info.has_value());
  if (c.info) {
    EXPECT_EQ(menu[3].text, *c.info);
  }
  // The three server items are enabled or disabled together. The marks checked afterwards are
  // independent of that: the managed cloud is marked although it cannot be clicked.
  for (const char* id : {kTrayServerCloud, kTrayServerTest, kTrayServerOther}) {
    EXPECT_EQ(test::tray_item(*app, id)->is_enabled(), c.server_items_enabled) << id;
  }
  EXPECT_EQ(test::checked(*app, kTrayServerCloud), c.cloud_checked);
  EXPECT_EQ(test::checked(*app, kTrayServerTest), c.test_checked);
}

// The cases cross the source with the address. Only stored servers leave the items enabled. The
// test system written with :443 still gets its mark and no info row, because 443 is the default
// port of https and the origin stays the same.
INSTANTIATE_TEST_SUITE_P(
    Sources, TrayBySource,
    ::testing::Values(
        SourceCase{ServerSource::CommandLine, "http://127.0.0.1:8080",
                   "Server: 127.0.0.1 (Startparameter)", false, false, false},
        SourceCase{ServerSource::Managed, "https://praxis.example",
                   "Server: praxis.example (vom Administrator festgelegt)", false, false, false},
        // A managed or command-line cloud still names itself: only the stored source hides the row.
        SourceCase{ServerSource::Managed, "https://cloud.pelu-med.example",
                   "Server: cloud.pelu-med.example (vom Administrator festgelegt)", false, true,
                   false},
        SourceCase{ServerSource::Stored, "https://cloud.pelu-med.example", std::nullopt, true, true,
                   false},
        SourceCase{ServerSource::Stored, "https://test.pelu-med.example:443", std::nullopt, true,
                   false, true},
        SourceCase{ServerSource::Stored, "https://praxis.example", "Server: praxis.example", true,
                   false, false},
        // Another port is another origin: not the cloud.
        SourceCase{ServerSource::Stored, "https://cloud.pelu-med.example:8443",
                   "Server: cloud.pelu-med.example", true, false, false}));

TEST(TrayMenu, CallPromptMarkFollowsTheStoredSwitch) {
  // Registered without a tray, so that the flag can be changed before build_tray reads it for the
  // mark.
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example", false);
  // CallWatch was read from an empty store (on); the stored false counts from the next start.
  app->try_state<CallWatch>()->enabled = false;
  ASSERT_TRUE(build_tray(app));
  EXPECT_FALSE(test::checked(*app, kTrayCallPrompt));
}

TEST(TrayMenu, IconIdTooltipLeftClickAndPicture) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  const fw::TraySpec spec = app->tray_specs().at(0);
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Pelu-Med");
  EXPECT_TRUE(spec.menu_on_left_click);
  EXPECT_FALSE(spec.icon_is_template);
  EXPECT_TRUE(spec.on_menu_event);
  QImage image;
  // Decoding the bytes as a PNG proves that the icon is a real picture; its size and pixels are
  // checked from the decoded image.
  ASSERT_TRUE(
      image.loadFromData(spec.icon_png.data(), static_cast<int>(spec.icon_png.size()), "PNG"));
  EXPECT_EQ(image.width(), 56);
  EXPECT_EQ(image.height(), 44);
  EXPECT_TRUE(image.hasAlphaChannel());
  image = image.convertToFormat(QImage::Format_RGBA8888);
  // Sorts the pixels by alpha: 255 is opaque, 0 is clear, and everything from 1 to 254 lies
  // between.
  int opaque = 0, clear = 0, between = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 0) {
        // Only pixels that can be seen must be black; the colour stored under a fully clear pixel
        // does not matter.
        EXPECT_TRUE(c.red() == 0 && c.green() == 0 && c.blue() == 0) << x << "," << y;
      }
      (c.alpha() == 255 ? opaque : c.alpha() == 0 ? clear : between)++;
    }
  }
  // All three groups must occur: a solid shape, an empty background and soft edges. A filled
  // rectangle or a picture without smoothing would fail.
  EXPECT_GT(opaque, 0);
  EXPECT_GT(clear, 0);
  EXPECT_GT(between, 0);
}

TEST(TrayMenu, ServerItemsHoldTheFourLiveItems) {
  auto app = app_with_server(ServerSource::Stored, "https://praxis.example");
  auto items = app->try_state<ServerItems>();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->cloud->id(), "tray-server-cloud");
  EXPECT_EQ(items->test->id(), "tray-server-test");
  EXPECT_EQ(items->call_prompt->id(), "tray-call-prompt");
  EXPECT_EQ(items->dictation_editor->id(), "tray-dictation-editor");
  EXPECT_FALSE(items->dictation_editor->is_enabled());
  // Compares the pointers, not the contents: ServerItems has to hold the very item the tray shows,
  // so that a mark changed through one is seen in the other.
  EXPECT_EQ(items->cloud, test::tray_item(*app, kTrayServerCloud));
}

TEST(TraySetup, BuiltAfterCallWatchBeforeTheMainWindow) {
  platform::sim::SimManagedPreferences prefs;  // nothing forced
  // The server comes from the command line, so nothing has to be stored first, and the source is
  // visible in the info row checked at the end.
  auto app = fw::mock::MockApp::create({"pelu-med-desktop", "--server", "https://praxis.example"});
  app->set_commands(page_commands());
  app->manage(std::make_shared<RecordingState>());
  // Runs the real setup instead of the fixture, so the state the tray depends on has to be
  // registered in the right order by setup_app itself.
  ASSERT_TRUE(setup_app(app, prefs));
  ASSERT_EQ(app->tray_specs().size(), 1u);
  EXPECT_TRUE(app->try_state<ServerItems>());
  EXPECT_EQ(app->tray_specs()[0].menu[3].text, "Server: praxis.example (Startparameter)");
}

TEST(TraySetup, ATrayThatCannotBeMadeStopsTheStartUpBeforeAnyWindow) {
  platform::sim::SimManagedPreferences prefs;
  auto app = fw::mock::MockApp::create({"pelu-med-desktop", "--server", "https://praxis.example"});
  app->set_commands(page_commands());
  // Armed before the setup, so the first tray it tries to make fails.
  app->fail_next_tray("no tray");
  auto r = setup_app(app, prefs);
  ASSERT_FALSE(r);
  // The tray's error is handed on unchanged as the result of the setup.
  EXPECT_EQ(r.error(), "no tray");
  EXPECT_TRUE(app->window_labels().empty());
  // ServerItems must not be left behind when there is no tray whose items it could hold.
  EXPECT_FALSE(app->try_state<ServerItems>());
}

TEST(TraySetup, NoServerNoTray) {
  platform::sim::SimManagedPreferences prefs;
  auto app = fw::mock::MockApp::create();
  // Without a server the setup still succeeds; it only leaves out the tray, whose items all relate
  // to a chosen server or a running session.
  ASSERT_TRUE(setup_app(app, prefs));
  EXPECT_TRUE(app->tray_specs().empty());
}

}  // namespace
}  // namespace pelu::shell
