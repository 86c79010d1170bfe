// The runtime's test faces: what the simulated build's control socket reads and
// clicks, asked from a worker thread as the control thread does.

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>

#include "engine.h"
#include "pelu/framework/qt/qt_runtime.h"

namespace pelu::fw::test {
namespace {

// Runs `work` on a new thread while the main thread keeps its event loop going.
template <class F>
auto from_worker(F work) -> decltype(work()) {
  // The optional spares the result type a default constructor. The worker fills it, and it is read
  // here only after join().
  std::optional<decltype(work())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    // Set after the result is stored, so a seen `done` means that the answer is there.
    done = true;
  });
  // The spin keeps main-thread events running while the worker waits for them. A plain join() here
  // would block the very thread that has to answer.
  bool finished = spin_until([&] { return done.load(); });
  // Joins even if the spin gave up, because the thread works on locals of this function.
  worker.join();
  EXPECT_TRUE(finished);
  return std::move(*result);
}

TEST(TestFaces, DialogsStayListedUntilAnsweredOldestFirst) {
  // -1 stands for "not answered yet", which keeps a missing callback apart from a No (0) and a Yes
  // (1).
  std::atomic<int> confirmed{-1};
  // Starts as true, so the false expected at the end can only come from the callback.
  std::atomic<bool> confirm_on_main{true};
  std::atomic<bool> message_done{false};
  app()->dialogs().confirm({DialogKind::Warning, "Pelu-Med beenden?", "Eine Aufnahme läuft noch.",
                            "Beenden", "Abbrechen"},
                           [&](bool yes) {
                             confirm_on_main = app()->is_main_thread();
                             confirmed = yes ? 1 : 0;
                           });
  app()->dialogs().message({DialogKind::Info, "Hinweis", "Der Server wurde gewechselt.", ""},
                           [&] { message_done = true; });
  Json listed;
  // Polls until both dialogs are listed. A failed read leaves `listed` as it was, and the next
  // round asks again.
  ASSERT_TRUE(spin_until([&] {
    auto d = from_worker([] { return faces().dialogs(); });
    if (d) listed = *d;
    return listed.size() == 2;
  }));
  EXPECT_EQ(
      listed[0].dump(),
      R"({"kind":"warning","title":"Pelu-Med beenden?","message":"Eine Aufnahme läuft noch.",)"
      R"("buttons":["Beenden","Abbrechen"]})");
  EXPECT_EQ(listed[1]["kind"], "info");
  // The message was given an empty button label and still lists one button. Its text is read from
  // the list further down.
  EXPECT_EQ(listed[1]["buttons"].size(), 1u);

  // A label that the oldest dialog lacks is refused with the labels it has. The dialog stays open
  // and its callback does not run.
  auto wrong = from_worker([] { return faces().answer_dialog("Nein"); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "the oldest open dialog has no button `Nein` (it has: Beenden, Abbrechen)");
  EXPECT_EQ(confirmed.load(), -1);

  ASSERT_TRUE(from_worker([] { return faces().answer_dialog("Beenden"); }));
  // A successful answer_dialog() does not mean that the callback has already run, so its effect is
  // awaited separately.
  ASSERT_TRUE(spin_until([&] { return confirmed.load() != -1; }));
  EXPECT_EQ(confirmed.load(), 1);
  EXPECT_FALSE(confirm_on_main.load());  // the answer runs on a thread of the dialog service
  // Answering took away only the oldest dialog, so the message has moved up to the front.
  auto left = from_worker([] { return faces().dialogs(); });
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0]["title"], "Hinweis");

  const std::string ok = (*left)[0]["buttons"][0];
  ASSERT_TRUE(from_worker([ok] { return faces().answer_dialog(ok); }));
  ASSERT_TRUE(spin_until([&] { return message_done.load(); }));
  // With both dialogs answered the list is empty, and any label gets this error instead of the one
  // about a missing button.
  auto none = from_worker([] { return faces().answer_dialog("OK"); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no dialog is open");
}

TEST(TestFaces, OpenerRecordsWithoutOpening) {
  // The record may already hold entries, so the checks count from its present size: the two new
  // ones sit at `before` and `before + 1`.
  const auto before = faces().opened().size();
  ASSERT_TRUE(app()->opener().open_url("https://example.org/hilfe"));
  ASSERT_TRUE(app()->opener().open_path("/tmp/Pelu-Med-Diagnose.zip"));
  auto opened = from_worker([] { return faces().opened(); });
  ASSERT_EQ(opened.size(), before + 2);
  EXPECT_EQ(opened[before], "https://example.org/hilfe");
  EXPECT_EQ(opened[before + 1], "/tmp/Pelu-Med-Diagnose.zip");
}

TEST(TestFaces, TrayMenuIsReadAndClickedAsTheUserSeesIt) {
  using K = MenuItemSpec::Kind;
  TraySpec spec;
  spec.id = "faces-tray";
  spec.tooltip = "Pelu-Med";
  // After kind, id and label come enabled and checked, as the listing below shows. A submenu
  // carries its children last, and its entry has neither an id nor a checked state.
  spec.menu = {{K::Normal, "tray-show", "Pelu-Med anzeigen"},
               {K::Separator},
               {K::Check, "tray-call-prompt", "Anrufe erkennen", true, false},
               {K::Normal, "tray-off", "Gesperrt", false},
               {K::Submenu, "", "Mehr", true, false, "", {{K::Normal, "tray-deep", "Tief"}}}};
  ASSERT_TRUE(app()->build_tray(spec));
  auto trays = from_worker([] { return faces().tray(); });
  ASSERT_TRUE(trays) << trays.error();
  Json mine;
  // Picks the tray by its id because others may be listed too. If it is absent, `mine` stays null
  // and the comparison below fails.
  for (const auto& t : *trays)
    if (t["id"] == "faces-tray") mine = t;
  EXPECT_EQ(
      mine.dump(),
      R"({"id":"faces-tray","title":"","tooltip":"Pelu-Med","menu":[)"
      R"({"id":"tray-show","label":"Pelu-Med anzeigen","enabled":true,"checked":false},)"
      R"({"separator":true},)"
      R"({"id":"tray-call-prompt","label":"Anrufe erkennen","enabled":true,"checked":false},)"
      R"({"id":"tray-off","label":"Gesperrt","enabled":false,"checked":false},)"
      R"({"label":"Mehr","enabled":true,"items":[{"id":"tray-deep","label":"Tief","enabled":true,"checked":false}]}]})");

  // The recorder may hold events of earlier clicks, so new ones are counted from here.
  const auto events_before = recorder().menu_events().size();
  ASSERT_TRUE(from_worker([] { return faces().click_tray_item("tray-call-prompt"); }));
  // The item sits inside the submenu, so a click has to find ids below the top level as well.
  ASSERT_TRUE(from_worker([] { return faces().click_tray_item("tray-deep"); }));
  // The events may arrive after the click calls have returned, so both are awaited before their
  // order is checked.
  ASSERT_TRUE(spin_until([&] { return recorder().menu_events().size() == events_before + 2; }));
  auto events = recorder().menu_events();
  EXPECT_EQ(events[events_before], "tray-call-prompt");
  EXPECT_EQ(events[events_before + 1], "tray-deep");
  // The click also switched the check mark: it was listed as false above and reads true now.
  EXPECT_TRUE(app()->tray("faces-tray")->item("tray-call-prompt")->is_checked());

  auto disabled = from_worker([] { return faces().click_tray_item("tray-off"); });
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "menu item `tray-off` is disabled");
  auto unknown = from_worker([] { return faces().click_tray_item("tray-none"); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no tray menu item `tray-none`");
  // Neither the disabled nor the unknown item added an event, so the count is still the two good
  // clicks.
  EXPECT_EQ(recorder().menu_events().size(), events_before + 2);
}

TEST(TestFaces, AppMenuOfTheMainWindow) {
  // Without a main window the answer is a success with an empty array, not an error. This holds
  // only while no window `main` is open.
  auto none = from_worker([] { return faces().app_menu(); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), "[]");
  ASSERT_TRUE(open_local("main", "ipc.html"));
  auto menus = from_worker([] { return faces().app_menu(); });
  ASSERT_TRUE(menus) << menus.error();
  EXPECT_EQ(
      menus->dump(),
      R"([{"label":"Ablage","enabled":true,"items":[)"
      R"({"id":"menu-reload","label":"Neu laden","enabled":true,"checked":false},{"separator":true},)"
      R"({"id":"menu-dark","label":"Dunkel","enabled":true,"checked":true},)"
      R"({"id":"menu-off","label":"Aus","enabled":false,"checked":false}]}])");
  const auto before = recorder().menu_events().size();
  ASSERT_TRUE(from_worker([] { return faces().click_menu_item("menu-reload"); }));
  ASSERT_TRUE(spin_until([&] { return recorder().menu_events().size() == before + 1; }));
  EXPECT_EQ(recorder().menu_events().back(), "menu-reload");
  // The item is listed with `enabled` false, and a click on it is refused.
  EXPECT_FALSE(from_worker([] { return faces().click_menu_item("menu-off"); }));
}

TEST(TestFaces, WindowsAndTheirDeactivation) {
  ASSERT_TRUE(open_local("faces-a", "ipc.html"));
  // The listing below expects `focused` to be true, so the window must have become active first.
  ASSERT_TRUE(spin_until([] { return QApplication::activeWindow() != nullptr; }));
  auto listed = from_worker([] { return faces().windows(); });
  ASSERT_TRUE(listed) << listed.error();
  // Exactly one entry is expected, so a window still open from elsewhere would fail the test here.
  ASSERT_EQ(listed->size(), 1u);
  const Json& w = (*listed)[0];
  EXPECT_EQ(w["label"], "faces-a");
  EXPECT_EQ(w["title"], "faces-a");
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["focused"], true);
  EXPECT_EQ(w["always_on_top"], false);
  // Lower bounds only: the frame may be larger than 640 by 480.
  EXPECT_GE(w["frame"]["width"].get<int>(), 640);
  EXPECT_GE(w["frame"]["height"].get<int>(), 480);

  ASSERT_TRUE(from_worker([] { return faces().deactivate_windows(); }));
  auto after = from_worker([] { return faces().windows(); });
  ASSERT_TRUE(after);
  // The listing shows the lost focus at once, while the window's own event is awaited below with
  // the event loop running.
  EXPECT_EQ((*after)[0]["focused"], false);
  // The window hears that it lost the focus, as when the user turns to another application.
  ASSERT_TRUE(spin_until([] {
    auto events = recorder().window_events("faces-a");
    return !events.empty() && events.back().kind == WindowEvent::Kind::Focused &&
           !events.back().focused;
  }));
  // An error from is_focused() counts as focused, so it fails the check instead of passing as "not
  // focused".
  EXPECT_FALSE(app()->get_window("faces-a")->is_focused().value_or(true));
}

TEST(TestFaces, CookieReadsAreCountedByWindowFromAnyThread) {
  ASSERT_TRUE(open_local("faces-cookies", "ipc.html"));
  // A window whose cookies were not read has no entry at all, rather than a count of 0.
  EXPECT_FALSE(faces().cookie_reads().contains("faces-cookies"));
  auto window = app()->get_window("faces-cookies");
  const Url page = *Url::parse("https://praxis.example/");
  ASSERT_TRUE(window->cookies_for_url(page));
  // The first read ran on the main thread and this one runs on a worker. Both go to the same
  // window's count, which makes 2.
  ASSERT_TRUE(from_worker([&] { return window->cookies_for_url(page); }));
  EXPECT_EQ(faces().cookie_reads()["faces-cookies"], 2);
}

TEST(TestFaces, ABusyMainThreadGivesAnErrorNotAHang) {
  // Starts as a success, so an error found afterwards must come from the call itself.
  std::expected<Json, std::string> answer = Json();
  // The main thread is blocked in join() and cannot answer.
  std::thread([&] { answer = faces().windows(); }).join();
  ASSERT_FALSE(answer);
  // The worker waits out the whole limit while the main thread sits in join(), so this test takes
  // about three seconds.
  EXPECT_EQ(answer.error(), "the main thread did not answer within 3000 ms");
  // The late work runs when the main thread is free again, and harms nothing.
  spin_until([] { return false; }, std::chrono::milliseconds(50));
  // A normal question gets its answer again, so the timed-out one has not blocked later ones.
  EXPECT_TRUE(from_worker([] { return faces().windows(); }));
}

}  // namespace
}  // namespace pelu::fw::test
