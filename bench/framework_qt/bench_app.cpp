/*
 * Runs the engine benchmarks inside a live application with one local page. main builds the
 * runtime, whose setup posts a task to the event loop; that task opens the window, waits for a
 * first call from the page, runs the registered benchmarks and exits. Calls from the page reach
 * handle_invoke, which records them in the shared counters. The benchmarks occupy the event loop's
 * own callback, so waiting code has to pump Qt events through spin_until for anything from the
 * page to arrive.
 */
#include "bench_app.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "pelu/brotli/brotli_compress.h"
#include "pelu/framework/qt/qt_runtime.h"

namespace pelu::fw::bench {

namespace {

AppHandle g_app;
// Set before the final exit call; until then, exit requests without a code are refused.
bool g_done = false;

constexpr const char* kPage =
    "<!doctype html><html><head><title>bench</title></head><body></body></html>";
const std::vector<std::string> kCommands = {"bench_ready", "bench_ping", "bench_channel",
                                            "bench_done", "bench_report"};

std::string brotli(const std::string& data) {
  auto packed = pelu::brotli_compress(data, 5);
  if (!packed) std::abort();
  return *packed;
}

bool handle_invoke(Invocation& inv) {
  Counters& c = counters();
  if (inv.command == "bench_ping") {
    ++c.pings;
  } else if (inv.command == "bench_done") {
    auto got = inv.json_arg("got");
    // A missing or non-integer argument is stored as -1, which keeps it apart from a real count of
    // 0.
    c.got = got && got->is_number_integer() ? got->get<std::int64_t>() : -1;
    ++c.done;
  } else if (inv.command == "bench_report") {
    auto micros = inv.json_arg("micros");
    if (micros && micros->is_number()) c.page_micros = micros->get<double>();
    ++c.reports;
  } else if (inv.command == "bench_channel") {
    auto channel = inv.channel_arg("channel");
    if (!channel) {
      inv.responder.reject(Json(channel.error()));
      return true;
    }
    // The channel is guarded by the mutex; main takes the same lock when it clears it.
    std::lock_guard lock(c.mutex);
    c.channel = *channel;
  }
  inv.responder.resolve(Json::object());
  return true;
}

bool open_bench_window() {
  WindowSpec spec;
  spec.label = kWindow;
  spec.title = kWindow;
  spec.content = WindowSpec::LocalPage{"bench.html"};
  if (!g_app->build_window(std::move(spec))) return false;
  // Ready once a call from the loaded page has arrived.
  auto w = g_app->get_window(kWindow);
  // Bounded at 40 attempts: up to 500 ms each once the URL matches, 50 ms each before that. The
  // ping is sent anew each time, as one sent too early may go unanswered.
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto url = w->url();
    if (url && url->str() == "pelu://localhost/bench.html") {
      (void)w->eval("__PELU_IPC__.invoke('bench_ping', {})");
      if (spin_until([] { return counters().pings.load() > 0; }, std::chrono::milliseconds(500)))
        return true;
    } else {
      // The condition is never true, so this is a plain 50 ms pause that still lets the page load.
      spin_until([] { return false; }, std::chrono::milliseconds(50));
    }
  }
  return false;
}

}  // namespace

Counters& counters() {
  static Counters c;
  return c;
}

const AppHandle& app() { return g_app; }

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The condition is tested before the deadline, so even a wait of zero checks it once. The loop
  // polls without sleeping, which keeps the added delay small but uses a full core.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

}  // namespace pelu::fw::bench

int main(int argc, char** argv) {
  using namespace pelu::fw;
  // Takes the benchmark flags out of argv before the runtime receives it.
  benchmark::Initialize(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/pelu-engine-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  ::setenv("XDG_DATA_HOME", folder, 1);
  // Static, so the span over these bytes in the asset entry stays valid for the runtime's whole
  // life.
  static const std::string packed = bench::brotli(bench::kPage);
  int code = 1;
  {
    // The enclosing block destroys the runtime before its data folder is deleted below.
    qt::QtRuntime runtime(argc, argv);
    AppConfig config;
    config.package = PackageInfo{"Pelu-Med Engine Bench", "0.12.0", "engine benchmarks",
                                 "pelu-engine-bench", "org.pelu.engine-bench"};
    config.csp = "default-src 'self'; connect-src 'none'";
    config.assets =
        AssetStore({{"/bench.html",
                     std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()),
                     {}}},
                   config.csp);
    config.commands = bench::kCommands;
    StaticGrant grant{"bench", bench::kWindow, {}};
    // Each command in the list also gets its permission for the bench window, so a new command
    // needs adding only to kCommands and handle_invoke.
    for (const auto& c : bench::kCommands) grant.permissions.push_back(allow_permission(c));
    config.grants = {grant};
    AppDefinition d;
    d.invoke_handler = bench::handle_invoke;
    d.setup = [](const AppHandle& a) -> std::expected<void, std::string> {
      bench::g_app = a;
      // Deferred by a zero timer so that setup returns first; opening the window and running the
      // benchmarks both need the event loop.
      QTimer::singleShot(0, [] {
        int result = 0;
        if (bench::open_bench_window()) {
          benchmark::RunSpecifiedBenchmarks();
        } else {
          std::fprintf(stderr, "the benchmark page did not load\n");
          result = 1;
        }
        bench::g_done = true;
        {
          std::lock_guard lock(bench::counters().mutex);
          // Drops the page's channel while the application still exists, as the counters are
          // static and outlive it.
          bench::counters().channel = Channel();
        }
        AppHandle last = std::move(bench::g_app);
        last->exit(result);
      });
      return {};
    };
    if (!runtime.build(std::move(d), std::move(config))) return 2;
    code = runtime.run([](const AppHandle&, RunEvent& e) {
      if (e.kind == RunEvent::Kind::ExitRequested && !e.code && !bench::g_done)
        e.prevent->prevent();
    });
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return code;
}
