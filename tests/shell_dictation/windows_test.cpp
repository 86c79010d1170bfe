// The dictation windows with their settings, their making and closing, the
// editor with its focus hand-back, the armed state, and window work queued for a
// window that goes meanwhile.

#include <gtest/gtest.h>

#include <thread>

#include "pelu/shell/dictation/dictation_windows.h"
#include "pelu/shell/dictation/window_ui.h"
#include "pelu/shell/tray_menus/tray_menu.h"
#include "pelu/shell/tray_menus/window_events.h"
#include "window_fixture.h"

namespace pelu::shell::testing {
namespace {

// A test passes another server address to try one that nothing can be joined to.
DictationWindowContext context(const std::string& server = "https://praxis.example/") {
  DictationWindowContext c;
  c.server_url = *Url::parse(server);
  c.auth_url = *Url::parse("https://login.praxis.example/");
  c.app_version = "0.12.0";
  return c;
}

// Checks the settings window by window. All three start hidden and without focus, so opening them
// does not disturb the application in use.
TEST_F(WindowTest, TheThreeWindowsWithTheirSettings) {
  open_dictation_windows_on_main(*app, context());
  auto page = app->window(kDictationLabel);
  auto indicator = app->window(kDictationIndicatorLabel);
  auto answer = app->window(kDictationAnswerLabel);
  ASSERT_TRUE(page && indicator && answer);

  const auto& p = page->spec();
  EXPECT_EQ(p.title, "Pelu-Med Diktat");
  EXPECT_EQ(std::get<Url>(p.content).str(), "https://praxis.example/desktop/dictation");
  EXPECT_EQ(p.inner_size, (fw::Size{480, 320}));
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(p.focused);
  EXPECT_FALSE(p.web_view_focused);
  // The page has to work while hidden, when a web view may otherwise slow its timers.
  EXPECT_FALSE(p.background_throttling);
  ASSERT_EQ(p.initialization_scripts.size(), 1u);
  EXPECT_NE(p.initialization_scripts[0].find("__PELU_DESKTOP__"), std::string::npos);
  // Navigation is held to the server and the login host; any path on them will do, as the login
  // needs its own pages.
  EXPECT_EQ(p.on_navigation(*Url::parse("https://praxis.example/x")),
            fw::NavigationDecision::Allow);
  EXPECT_EQ(p.on_navigation(*Url::parse("https://login.praxis.example/realms/")),
            fw::NavigationDecision::Allow);
  EXPECT_EQ(p.on_navigation(*Url::parse("https://elsewhere.example/")),
            fw::NavigationDecision::Refuse);
  // Even an address on the server may not open a new window, and the request is not passed on to
  // the system's opener either.
  EXPECT_EQ(p.on_new_window(fw::NewWindowRequest{*Url::parse("https://praxis.example/"), true}),
            fw::NavigationDecision::Refuse);
  EXPECT_TRUE(app->opened().empty());

  const auto& i = indicator->spec();
  EXPECT_EQ(i.title, "Pelu-Med");
  EXPECT_EQ(std::get<fw::WindowSpec::LocalPage>(i.content).path, "dictation-indicator.html");
  EXPECT_EQ(i.inner_size, (fw::Size{340, 44}));
  // One expectation for several flags: it fails if any of them is true. The indicator cannot take
  // the focus at all, whereas the answer below can but does not open with it.
  EXPECT_FALSE(i.visible || i.resizable || i.decorations || i.focused || i.focusable ||
               i.web_view_focused);
  EXPECT_TRUE(i.always_on_top && i.visible_on_all_workspaces && i.transparent);

  const auto& a = answer->spec();
  EXPECT_EQ(std::get<fw::WindowSpec::LocalPage>(a.content).path, "dictation-answer.html");
  EXPECT_EQ(a.inner_size, (fw::Size{440, 260}));
  EXPECT_FALSE(a.visible || a.resizable || a.decorations || a.focused || a.web_view_focused);
  EXPECT_TRUE(a.focusable && a.always_on_top && a.visible_on_all_workspaces && a.shadow &&
              a.accept_first_mouse);
  EXPECT_TRUE(logs.has("dictation: page window opened"));
}

// The page window alone decides whether anything is made. With the page present, a missing
// indicator is not replaced; that happens after all the windows were closed.
TEST_F(WindowTest, APagePresentMeansNothingIsLookedAt) {
  open_dictation_windows_on_main(*app, context());
  ASSERT_TRUE(app->window(kDictationIndicatorLabel)->destroy());
  open_dictation_windows_on_main(*app, context());
  EXPECT_FALSE(app->window(kDictationIndicatorLabel));
  // Once the page goes too, everything is made again.
  close_dictation_windows(app);
  EXPECT_TRUE(app->window_labels().empty());
  open_dictation_windows_on_main(*app, context());
  EXPECT_EQ(app->window_labels().size(), 3u);
}

// The failure hits the first build, which is the page's, and does not stop the other windows from
// being made. As the page is still missing, the next open tries again.
TEST_F(WindowTest, AFailedBuildIsLoggedAndTheNextOpenTriesAgain) {
  app->fail_next_build_window("no engine");
  open_dictation_windows_on_main(*app, context());
  EXPECT_TRUE(logs.has("dictation: page window failed: no engine"));
  EXPECT_FALSE(app->window(kDictationLabel));
  EXPECT_TRUE(app->window(kDictationIndicatorLabel));
  open_dictation_windows_on_main(*app, context());
  EXPECT_TRUE(app->window(kDictationLabel));
}

// Opening the editor remembers the application in front, here 777, and hiding it brings that
// application back. The remembered value is used once, so a second hide activates nothing and is
// not logged as a failure.
TEST_F(WindowTest, TheEditorWithItsSettingsAndItsFocusHandBack) {
  world.desktop.put_app({.pid = 777, .name = "Word"});
  // Has to come before open_editor, which looks at the frontmost application.
  world.desktop.set_frontmost(777);
  auto shared = std::make_shared<dictation::DictationShared>();
  open_editor(app, context(), shared->editor);
  auto editor = app->window(kDictationEditorLabel);
  ASSERT_TRUE(editor);
  const auto& e = editor->spec();
  EXPECT_EQ(e.title, "Pelu-Med – Diktat-Editor");
  EXPECT_EQ(std::get<Url>(e.content).str(), "https://praxis.example/desktop/editor");
  EXPECT_EQ(e.inner_size, (fw::Size{1000, 680}));
  EXPECT_EQ(e.min_inner_size, (fw::Size{720, 440}));
  EXPECT_FALSE(e.visible);
  EXPECT_FALSE(e.background_throttling);
  // The window is built hidden, then shown and given the focus in this order.
  EXPECT_EQ(editor->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(*editor->is_visible());
  EXPECT_TRUE(logs.has("dictation: editor window opened"));

  hide_editor(app, shared->editor);
  // hide_editor just queues the work; the window changes when the pending work runs.
  app->run_pending();
  EXPECT_FALSE(*editor->is_visible());
  EXPECT_EQ(world.desktop.frontmost(), 777);
  EXPECT_EQ(world.workspace.activations(), (std::vector<std::pair<int, bool>>{{777, true}}));
  // The remembered application is taken: a second hide gives the focus to nobody.
  hide_editor(app, shared->editor);
  app->run_pending();
  EXPECT_EQ(world.workspace.activations().size(), 1u);
  EXPECT_FALSE(logs.has("dictation: focus not given back"));
}

// 4242 is the own process number given by the fixture. Remembering it would make the hide hand the
// focus back to this very program.
TEST_F(WindowTest, OpenedWhileThisProgramIsInFrontNothingIsRemembered) {
  world.desktop.put_app({.pid = 4242, .name = "Pelu-Med"});
  world.desktop.set_frontmost(4242);
  auto shared = std::make_shared<dictation::DictationShared>();
  open_editor(app, context(), shared->editor);
  EXPECT_FALSE(shared->editor->return_app.with([](auto& v) { return v; }));
  // Runs the hide directly on the main thread, so no pending work has to be run.
  hide_editor_on_main(*app, *shared->editor);
  EXPECT_TRUE(world.workspace.activations().empty());
  EXPECT_FALSE(logs.has("dictation: focus not given back"));
}

// Process 999 was never put on the simulated desktop, so it stands for one that has quit:
// activating it fails, and the failure is logged.
TEST_F(WindowTest, AnApplicationThatQuitMeanwhileIsLogged) {
  auto shared = std::make_shared<dictation::DictationShared>();
  open_editor(app, context(), shared->editor);
  // Set after opening, so that it replaces whatever the opening remembered.
  shared->editor->return_app.with([](auto& v) { v = 999; });
  hide_editor_on_main(*app, *shared->editor);
  EXPECT_TRUE(logs.has("dictation: focus not given back"));
}

// A mailto address cannot serve as a base for a path. The opening stops before a window is built,
// so neither an opened nor a failed line appears.
TEST_F(WindowTest, AServerUrlThatCannotBeJoinedOpensNoEditor) {
  auto c = context("mailto:praxis@example.org");
  auto shared = std::make_shared<dictation::DictationShared>();
  open_editor(app, c, shared->editor);
  EXPECT_FALSE(app->window(kDictationEditorLabel));
  EXPECT_FALSE(logs.has_prefix("dictation: editor window"));
}

// Arming ties together the shared flag, the tray item, a system activity and the callback. They
// change together and just on a real change of state, so repeated calls leave one activity, one
// callback and one log line.
TEST_F(WindowTest, ArmedOnceWithItsActivityAndTrayItem) {
  fw::MenuItemSpec item_spec;
  item_spec.id = kTrayDictationEditor;
  // Starts disabled, so that the enabled item below is the work of update_armed.
  item_spec.enabled = false;
  fw::TraySpec tray;
  tray.id = "main";
  tray.menu = {item_spec};
  auto built = app->build_tray(tray);
  ASSERT_TRUE(built);
  auto items = std::make_shared<ServerItems>();
  items->dictation_editor = (*built)->item(kTrayDictationEditor);
  // The items are handed to the app so that the code under test can look them up there.
  app->manage(items);

  auto shared = std::make_shared<dictation::DictationShared>();
  int switched_on = 0, switched_off = 0;
  WindowDictationUi ui(app, context(), shared, nullptr, [&](bool on) {
    (on ? switched_on : switched_off)++;
    return true;
  });
  // Enabled, Ready and available are all set, which leaves the argument, the presence of the
  // page's channel, to decide.
  shared->enabled = true;
  shared->page_status = static_cast<std::uint8_t>(dictation::PageStatus::Ready);
  shared->available = true;
  ui.update_armed(true);
  ui.update_armed(true);
  EXPECT_TRUE(shared->armed);
  EXPECT_TRUE(items->dictation_editor->is_enabled());
  ASSERT_EQ(world.activities.live().size(), 1u);
  EXPECT_EQ(world.activities.live()[0].reason, "Pelu-Med: Diktat bereit");
  EXPECT_EQ(world.activities.live()[0].options, 0xEFFFFFu);
  EXPECT_EQ(switched_on, 1);
  int armed_lines = 0;
  for (const auto& l : logs.lines()) armed_lines += l == "dictation: armed=true";
  EXPECT_EQ(armed_lines, 1);

  // Without the page's channel it is disarmed, whatever the page said.
  ui.update_armed(false);
  EXPECT_FALSE(shared->armed);
  EXPECT_FALSE(items->dictation_editor->is_enabled());
  EXPECT_TRUE(world.activities.live().empty());
  EXPECT_EQ(switched_off, 1);
  EXPECT_TRUE(logs.has("dictation: armed=false"));
  // Disabled by the page: not armed even with the channel.
  shared->page_status = static_cast<std::uint8_t>(dictation::PageStatus::Disabled);
  ui.update_armed(true);
  EXPECT_FALSE(shared->armed);
  // The activity was ended once, by the first disarming; the last call found the state already
  // disarmed and had nothing to end.
  EXPECT_EQ(world.activities.bad_ends(), 0u);
}

// Queued work must not keep its window alive or run on one that is gone. The window is destroyed
// between posting and running, and the work is then skipped.
TEST_F(WindowTest, WorkQueuedForADroppedWindowRunsClean) {
  open_dictation_windows_on_main(*app, context());
  fw::WindowPtr indicator = app->get_window(kDictationIndicatorLabel);
  std::atomic<int> ran{0};
  // From another thread, as the supervisor hands work over; the window is held
  // weakly by the queued work.
  std::thread([&] {
    app->post_to_window(indicator, [&](fw::Window& w) {
      ++ran;
      (void)w.order_front_regardless();
    });
  }).join();
  // The thread has been joined, so the work is certainly queued before the window goes.
  ASSERT_TRUE(indicator->destroy());
  // Gives up the test's own reference, which would otherwise keep the window object alive and hide
  // whether the queue holds it.
  indicator.reset();
  app->run_pending();
  EXPECT_EQ(ran, 0);
}

// The build fails with an error value, not a crash. If it succeeded, code would stay empty and the
// comparison would fail; the join makes it readable here.
TEST_F(WindowTest, AMockWindowIsNotBuiltOffTheMainThread) {
  std::optional<fw::ErrorCode> code;
  std::thread([&] {
    auto r = app->build_window(dictation_indicator_spec());
    if (!r) code = r.error().code;
  }).join();
  EXPECT_EQ(code, fw::ErrorCode::NotMainThread);
}

}  // namespace
}  // namespace pelu::shell::testing
