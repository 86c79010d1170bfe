// The Qt runtime's exit and restart, each run as a small program of its own (the
// runtime ends its process's application for good):
//
//   exit_test exit     a worker holds the application beyond exit: the managed
//                      states are still released on the main thread, the last
//                      registered first, while the platform object they use lives;
//                      a settings change younger than the auto-save reaches the file;
//                      after the runtime is gone the worker's window, tray, menu item,
//                      dialogs and main-thread work are dropped, not run on freed
//                      objects.
//   exit_test restart  a settings change made just before a restart is in the file
//                      that the restarted program reads.
//   exit_test signals  a burst of quit signals while the event loop cannot read
//                      them neither blocks the signalled thread nor changes its
//                      errno; the loop then quits once.
//
// Exit status 0 when every check held; each failed check is printed.

#include <QTimer>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelu/framework/qt/qt_runtime.h"

namespace {

using namespace pelu::fw;
using pelu::Json;

int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++g_failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  }
}

// Stands for a platform object (the simulated CoreAudio) that the states use.
struct Platform {
  bool alive = true;
  ~Platform() { alive = false; }
};

std::mutex g_mutex;  // guards g_released
std::vector<std::string> g_released;

// A state that uses the platform object when it is released, and owns a thread
// that holds the application (as a capture supervisor's worker might): it joins
// that thread when released, which must not happen on the thread itself.
struct FirstState {
  const Platform* platform = nullptr;
  std::thread::id main;
  ~FirstState() {
    std::lock_guard lock(g_mutex);
    g_released.push_back(std::string("first") + (platform->alive ? "" : " after the platform") +
                         (std::this_thread::get_id() == main ? "" : " off the main thread"));
  }
};

struct SecondState {
  std::thread::id main;
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread worker;
  ~SecondState() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard lock(g_mutex);
    g_released.push_back(std::string("second") +
                         (std::this_thread::get_id() == main ? "" : " off the main thread"));
  }
};

AppConfig config() {
  AppConfig c;
  c.package = PackageInfo{"Pelu-Med Exit Test", "0.12.0", "exit test", "pelu-exit-test",
                          "org.pelu.exit-test"};
  c.csp = "default-src 'self'";
  return c;
}

std::filesystem::path settings_file() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "org.pelu.exit-test" /
         "settings.json";
}

bool file_says_true(const std::string& key) {
  std::ifstream in(settings_file());
  Json saved = Json::parse(in, nullptr, false);
  return saved.is_object() && saved.value(key, false) == true;
}

// What a worker holds beyond exit, and what it tries once the runtime is gone.
struct Holder {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool done = false;
  AppHandle app;
  WindowPtr window;
  TrayIconPtr tray;
  MenuItemPtr item;
};

int run_exit(int argc, char** argv) {
  Platform platform;
  auto holder = std::make_shared<Holder>();
  const auto main_id = std::this_thread::get_id();
  {
    qt::QtRuntime runtime(argc, argv);
    AppDefinition d;
    d.states.push_back([&platform, main_id](App& app) {
      auto first = std::make_shared<FirstState>();
      first->platform = &platform;
      first->main = main_id;
      app.manage(first);
    });
    d.states.push_back([main_id](App& app) {
      auto second = std::make_shared<SecondState>();
      second->main = main_id;
      // The worker holds the application strongly until its state stops it.
      second->worker = std::thread([s = second.get(), handle = app.handle()] {
        std::unique_lock lock(s->mutex);
        s->cv.wait(lock, [s] { return s->stop; });
        (void)handle;
      });
      app.manage(second);
    });
    d.setup = [holder](const AppHandle& app) -> std::expected<void, std::string> {
      WindowSpec spec;
      spec.label = "held";
      spec.visible = false;
      auto window = app->build_window(spec);
      if (!window) return std::unexpected(window.error().message);
      TraySpec tray{"tray"};
      tray.menu = {MenuItemSpec{MenuItemSpec::Kind::Normal, "item", "Eintrag"}};
      auto built = app->build_tray(tray);
      if (!built) return std::unexpected(built.error().message);
      {
        std::lock_guard lock(holder->mutex);
        holder->app = app;
        holder->window = *window;
        holder->tray = *built;
        holder->item = (*built)->item("item");
      }
      // A detached worker that keeps everything until after the runtime is gone.
      std::thread([holder] {
        std::unique_lock lock(holder->mutex);
        holder->cv.wait(lock, [&] { return holder->go; });
        check(!holder->app->run_on_main_thread([] { std::abort(); }),
              "work posted after exit is refused");
        auto shown = holder->window->show();
        check(!shown && shown.error().code == ErrorCode::AppGone,
              "a window operation after exit fails with app_gone");
        auto tip = holder->tray->set_tooltip("x");
        check(!tip && tip.error().code == ErrorCode::AppGone,
              "a tray change after exit fails with app_gone");
        if (holder->item) holder->item->set_text("x");
        holder->app->dialogs().message(MessageDialog{DialogKind::Info, "t", "m", ""},
                                       [] { std::abort(); });
        auto waited =
            holder->app->run_on_main_thread_wait<int>([] { return 1; }, std::chrono::seconds(30));
        check(!waited && waited.error().code == ErrorCode::AppGone,
              "a wait after exit ends at once with app_gone");
        holder->window.reset();
        holder->tray.reset();
        holder->item.reset();
        holder->app.reset();  // the worker is the last owner: an inert handle goes here
        holder->done = true;
        holder->cv.notify_all();
      }).detach();
      auto store = app->store("settings.json");
      if (!store) return std::unexpected(store.error());
      QTimer::singleShot(0, [app, store = *store] {
        store->set("late", true);  // far younger than the 100 ms auto-save
        app->exit(0);
      });
      return {};
    };
    if (auto built = runtime.build(std::move(d), config()); !built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      return 2;
    }
    check(runtime.run([](const AppHandle&, RunEvent&) {}) == 0, "the exit code is 0");
    {
      std::lock_guard lock(g_mutex);
      check(g_released == std::vector<std::string>{"second", "first"},
            "the states are released on the main thread, the last registered first, before the "
            "platform");
    }
    check(file_says_true("late"),
          "a settings change younger than the auto-save reaches the file at exit");
  }
  // The runtime and the toolkit are gone; the worker still holds its handles.
  std::unique_lock lock(holder->mutex);
  holder->go = true;
  holder->cv.notify_all();
  holder->cv.wait(lock, [&] { return holder->done; });
  return g_failures == 0 ? 0 : 1;
}

int run_restart(int argc, char** argv) {
  if (std::getenv("PELU_EXIT_TEST_RESTARTED")) {
    check(file_says_true("restarted"), "a settings change made just before a restart survives it");
    return g_failures == 0 ? 0 : 1;
  }
  ::setenv("PELU_EXIT_TEST_RESTARTED", "1", 1);
  qt::QtRuntime runtime(argc, argv);
  AppDefinition d;
  d.setup = [](const AppHandle& app) -> std::expected<void, std::string> {
    auto store = app->store("settings.json");
    if (!store) return std::unexpected(store.error());
    QTimer::singleShot(0, [app, store = *store] {
      store->set("restarted", true);
      app->restart();
    });
    return {};
  };
  if (auto built = runtime.build(std::move(d), config()); !built) return 2;
  runtime.run([](const AppHandle&, RunEvent&) {});
  std::fprintf(stderr, "FAILED: the restart did not start the program again\n");
  return 1;
}

int run_signals(int argc, char** argv) {
  qt::QtRuntime runtime(argc, argv);
  AppDefinition d;
  std::atomic<int> exit_requests{0};
  d.setup = [](const AppHandle&) -> std::expected<void, std::string> {
    // The event loop does not run yet: nobody reads the signals' socket, which
    // fills after a few hundred of them.
    bool errno_kept = true;
    for (int i = 0; i < 20000; ++i) {
      errno = EDOM;
      ::raise(SIGTERM);
      if (errno != EDOM) errno_kept = false;
    }
    check(errno_kept, "the quit-signal handler keeps errno");
    return {};
  };
  if (auto built = runtime.build(std::move(d), config()); !built) return 2;
  int code = runtime.run([&exit_requests](const AppHandle&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) ++exit_requests;
  });
  check(code == 0, "the quit signals end the program with status 0");
  check(exit_requests.load() == 1, "a burst of quit signals is one exit request");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("PELU_EXIT_TEST_DATA")) {
    char folder[] = "/tmp/pelu-exit-test-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    ::setenv("PELU_EXIT_TEST_DATA", folder, 1);
  }
  ::setenv("XDG_DATA_HOME", std::getenv("PELU_EXIT_TEST_DATA"), 1);
  const std::string mode = argc > 1 ? argv[1] : "";
  int code = 2;
  if (mode == "exit")
    code = run_exit(argc, argv);
  else if (mode == "restart")
    code = run_restart(argc, argv);
  else if (mode == "signals")
    code = run_signals(argc, argv);
  std::error_code ec;
  std::filesystem::remove_all(std::getenv("PELU_EXIT_TEST_DATA"), ec);
  return code;
}
