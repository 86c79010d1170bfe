// The application menu: submenus, items, accelerators, About contents, and the two
// own items.
#include "pelu/shell/tray_menus/app_menu.h"

#include "pelu/shell/app/version.h"
#include "tray_fixture.h"

namespace pelu::shell {
namespace {

using Kind = fw::MenuItemSpec::Kind;

// The parts of a menu item that the expectations list, as one flat record, so that a whole submenu
// is compared at once with its order. The enabled state and the About contents are not in it and
// are checked separately.
struct Entry {
  Kind kind;
  std::string text;
  std::string id;
  std::string accelerator;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this through the namespace of Entry, so it has to stay there; without it a
// mismatch would be printed as raw bytes. The kind appears as its number.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << static_cast<int>(e.kind) << ", " << e.text << ", " << e.id << ", "
            << e.accelerator << "}";
}

std::vector<Entry> entries(const fw::MenuItemSpec& submenu) {
  std::vector<Entry> out;
  out.reserve(submenu.items.size());
  for (const auto& s : submenu.items) out.push_back({s.kind, s.text, s.id, s.accelerator});
  return out;
}

TEST(AppMenu, FourSubmenusWithTheirItemsInOrder) {
  auto app = fw::mock::MockApp::create();
  auto menu = build_app_menu(app);
  ASSERT_EQ(menu.size(), 4u);
  for (const auto& m : menu) EXPECT_EQ(m.kind, Kind::Submenu);
  EXPECT_EQ(menu[0].text, "Pelu-Med");
  // In these lists only the Normal items carry an id and an accelerator. "pelu-quit" and
  // "pelu-reload" are the ids that handle_app_menu_event acts on, so a renamed id has to change on
  // both sides.
  EXPECT_EQ(entries(menu[0]),
            (std::vector<Entry>{{Kind::About, "Über Pelu-Med", "", ""},
                                {Kind::Separator, "", "", ""},
                                {Kind::Hide, "Pelu-Med ausblenden", "", ""},
                                {Kind::HideOthers, "Andere ausblenden", "", ""},
                                {Kind::ShowAll, "Alle einblenden", "", ""},
                                {Kind::Separator, "", "", ""},
                                {Kind::Normal, "Pelu-Med beenden", "pelu-quit", "Ctrl+Q"}}));
  EXPECT_EQ(menu[1].text, "Bearbeiten");
  EXPECT_EQ(entries(menu[1]), (std::vector<Entry>{{Kind::Undo, "Widerrufen", "", ""},
                                                  {Kind::Redo, "Wiederholen", "", ""},
                                                  {Kind::Separator, "", "", ""},
                                                  {Kind::Cut, "Ausschneiden", "", ""},
                                                  {Kind::Copy, "Kopieren", "", ""},
                                                  {Kind::Paste, "Einsetzen", "", ""},
                                                  {Kind::SelectAll, "Alles auswählen", "", ""}}));
  EXPECT_EQ(menu[2].text, "Darstellung");
  EXPECT_EQ(entries(menu[2]),
            (std::vector<Entry>{{Kind::Normal, "Neu laden", "pelu-reload", "Ctrl+R"},
                                {Kind::Separator, "", "", ""},
                                {Kind::Fullscreen, "Vollbild", "", ""}}));
  EXPECT_EQ(menu[3].text, "Fenster");
  EXPECT_EQ(entries(menu[3]),
            (std::vector<Entry>{{Kind::Minimize, "Im Dock ablegen", "", ""},
                                {Kind::Zoom, "Zoomen", "", ""},
                                {Kind::Separator, "", "", ""},
                                {Kind::CloseWindow, "Fenster schließen", "", ""}}));
  // Item 6 is the quit entry, and item 0 of the third submenu is the reload entry. The indexes
  // follow the lists above and shift when an item is added before them.
  EXPECT_TRUE(menu[0].items[6].enabled);
  EXPECT_TRUE(menu[2].items[0].enabled);
  EXPECT_EQ(menu[0].items[0].about, about_metadata(*app));
}

TEST(AppMenu, AboutMetadata) {
  auto app = fw::mock::MockApp::create();
  const fw::AboutMetadata about = about_metadata(*app);
  EXPECT_EQ(about.name, "Pelu-Med");
  // The version is the build's commit id, checked below as 8 lower-case hex digits. The release
  // number goes into short_version and is written out here, so a new release has to change this
  // test.
  EXPECT_EQ(about.version, build_commit_id());
  EXPECT_EQ(about.version.size(), 8u);
  EXPECT_EQ(about.version.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(about.short_version, "0.12.0");
  EXPECT_EQ(about.comments,
            "Desktop-App für Pelu-Med: nimmt zusätzlich den Ton von Microsoft Teams oder "
            "Telefonie-Software in "
            "die Aufnahme auf.");
}

struct MenuApp : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app = fw::mock::MockApp::create();
  // Registers the state that the tests fetch with try_state to switch recording on; a fresh mock
  // app does not bring one.
  void SetUp() override { app->manage(std::make_shared<RecordingState>()); }
  // Builds the window on each call, so a test calls this once, before the menu event, and keeps
  // the result.
  std::shared_ptr<fw::mock::MockWindow> main_window() {
    fw::WindowSpec spec;
    spec.label = "main";
    EXPECT_TRUE(app->build_window(spec));
    return app->window("main");
  }
};

TEST_F(MenuApp, QuitExitsWithZeroWhenIdle) {
  handle_app_menu_event(app, "pelu-quit");
  EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST_F(MenuApp, QuitWhileRecordingAsksAndQuitsWhenConfirmed) {
  app->try_state<RecordingState>()->set(true);
  handle_app_menu_event(app, "pelu-quit");
  // The handler only queues the dialog; this brings it up. Until it is answered no exit may be
  // recorded.
  app->run_pending();
  EXPECT_TRUE(app->exits().empty());
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Aufnahme läuft");
  EXPECT_EQ(dialogs[0].ok_label, "Trotzdem beenden");
  dialogs[0].answer(true);
  EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST_F(MenuApp, ReloadReloadsTheMainPageWhenIdle) {
  auto main = main_window();
  handle_app_menu_event(app, "pelu-reload");
  // The whole list is compared, so a second reload or another window operation would fail the test
  // too.
  EXPECT_EQ(main->operations(), std::vector<std::string>{"reload"});
}

TEST_F(MenuApp, ReloadWhileRecordingAsksFirst) {
  auto main = main_window();
  app->try_state<RecordingState>()->set(true);
  handle_app_menu_event(app, "pelu-reload");
  app->run_pending();
  EXPECT_TRUE(main->operations().empty());
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].ok_label, "Trotzdem neu laden");
  dialogs[0].answer(true);
  // Runs whatever the answer may have queued before the window's operations are read.
  app->run_pending();
  EXPECT_EQ(main->operations(), std::vector<std::string>{"reload"});
}

TEST_F(MenuApp, ReloadWhileTheQuitQuestionIsOpenDoesNothing) {
  auto main = main_window();
  app->try_state<RecordingState>()->set(true);
  handle_app_menu_event(app, "pelu-quit");
  // Both events arrive before the queue runs, so the quit dialog has not come up yet. The reload
  // is dropped because the question is already claimed, not because a dialog is visible.
  handle_app_menu_event(app, "pelu-reload");
  app->run_pending();
  EXPECT_EQ(app->dialogs_shown().size(), 1u);
  EXPECT_EQ(app->dialogs_shown()[0].ok_label, "Trotzdem beenden");
  EXPECT_TRUE(main->operations().empty());
}

TEST_F(MenuApp, ReloadWithoutAMainWindowAndOtherIdsDoNothing) {
  // There is no window to reload, and the empty label list at the end shows that the handler does
  // not build one.
  handle_app_menu_event(app, "pelu-reload");
  for (const char* id : {"", "pelu-quit ", "PELU-QUIT", "tray-quit"})
    handle_app_menu_event(app, id);
  // Ids have to match exactly: the empty id, the trailing space, the capitals and "tray-quit" do
  // not reach the quit path.
  EXPECT_TRUE(app->exits().empty());
  EXPECT_TRUE(app->window_labels().empty());
}

}  // namespace
}  // namespace pelu::shell
