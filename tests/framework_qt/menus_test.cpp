// Menus and the tray on the Qt runtime: a tray's own menu handler, the page's size
// under the menu bar, the About item.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine.h"

namespace pelu::fw::test {
namespace {

TEST(Menus, ATraysOwnHandlerGetsItsClicksOnTheMainThread) {
  using K = MenuItemSpec::Kind;
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> ids;
    bool on_main = true;
  };
  auto seen = std::make_shared<Seen>();
  TraySpec spec;
  spec.id = "own-handler";
  spec.tooltip = "Pelu-Med";
  spec.menu_on_left_click = true;
  spec.menu = {{K::Check, "own-check", "Anrufe erkennen", true, true},
               {K::Normal, "own-item", "Anzeigen"}};
  MenuItemSpec about{K::About, "", "Über Pelu-Med"};
  about.about = AboutMetadata{"Pelu-Med", "1a2b3c4d", "0.12.0", "Kommentar"};
  spec.menu.push_back(about);
  spec.on_menu_event = [seen](const AppHandle& a, const MenuEvent& e) {
    std::lock_guard lock(seen->mutex);
    seen->ids.push_back(e.id);
    seen->on_main = seen->on_main && a->is_main_thread();
  };
  auto tray = app()->build_tray(spec);
  ASSERT_TRUE(tray) << tray.error();
  const auto app_events = recorder().menu_events().size();

  std::atomic<bool> clicked{false};
  std::thread worker([&] {
    EXPECT_TRUE(faces().click_tray_item("own-check"));
    EXPECT_TRUE(faces().click_tray_item("own-item"));
    clicked = true;
  });
  ASSERT_TRUE(spin_until([&] { return clicked.load(); }));
  worker.join();
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(seen->mutex);
    return seen->ids.size() == 2;
  }));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->ids, (std::vector<std::string>{"own-check", "own-item"}));
    EXPECT_TRUE(seen->on_main);
  }
  // The click toggled the mark before the handler ran; the application's
  // handler heard nothing.
  EXPECT_FALSE((*tray)->item("own-check")->is_checked());
  EXPECT_EQ(recorder().menu_events().size(), app_events);
}

TEST(Menus, ThePageOfTheMainWindowKeepsItsSizeUnderTheMenuBar) {
  // The window grows by the menu bar's height; the saved frame holds the bar, so
  // a window opened again does not shrink its page by it.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(open_local("main", "ipc.html"));
    EXPECT_EQ(wait_js("main", "[window.innerWidth, window.innerHeight]"), Json::array({640, 480}))
        << round;
    ASSERT_TRUE(faces().app_menu());
    close_window("main");
  }
  ASSERT_TRUE(open_local("other", "ipc.html"));
  EXPECT_EQ(wait_js("other", "[window.innerWidth, window.innerHeight]"), Json::array({640, 480}));
  close_window("other");
}

}  // namespace
}  // namespace pelu::fw::test
