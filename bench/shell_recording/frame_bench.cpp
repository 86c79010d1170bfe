// How fast captured audio reaches the page: the real Qt runtime (offscreen) with one
// window on a local page, the shell's audio commands and the process-tap backend on
// the simulated CoreAudio, whose I/O cycles this harness runs itself.
//
//   latency     from the I/O cycle that completes a frame to the page's onEvent
//               callback for it, at 16 kHz in 20 ms frames with 20 ms cycles paced
//               in real time: each arrival is measured from the last cycle before
//               it (valid while the latency stays below the cycle period; the
//               resampler's own delay is not counted, since the cycle that pushes a
//               frame's last input is the one measured from). Beside it, the floor:
//               a bare channel message from a worker thread, paced the same way.
//   throughput  frames per second into the page at 20 ms frames (16 kHz, 320
//               samples), cycles run as fast as the page takes the frames, with no
//               frame dropped and no gap in seq.
//
// Times: the page stamps arrivals with performance.timeOrigin + performance.now()
// and the harness stamps cycles with the system clock; both read the same wall
// clock of this machine.
//
//   soak        (--soak MINUTES) that many minutes of 20 ms frames of the simulated
//               Teams, as fast as the page takes them: fails (exit status 1) on a
//               gap in seq, a dropped chunk, a frame count that differs from the
//               stop's answer, or resident memory that grows by more than 16 MiB
//               from the first tenth of the run to its end.
//
//   recording_bench [--seconds N]   (default 10 s of paced capture)
//   recording_bench --soak MINUTES

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/audio_capture/macos/tap_backend.h"
#include "pelu/brotli/brotli_compress.h"
#include "pelu/framework/definition.h"
#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/shell/commands/commands.h"

namespace {

using namespace pelu;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kWindow = "bench";
constexpr const char* kPage =
    "<!doctype html><html><head><title>bench</title></head><body></body></html>";
const std::vector<std::string> kCommands = {"desktop_audio_start", "desktop_audio_stop",
                                            "bench_report", "bench_channel"};

// The page's side: counts frames, checks seq, stamps arrivals, and reports.
constexpr const char* kPageScript = R"JS(
window.bench = {stamps: [], frames: 0, gaps: 0, last: -1, ackEvery: 0};
window.benchStart = function (rate, frameLen, ackEvery) {
  const b = window.bench;
  b.stamps = []; b.frames = 0; b.gaps = 0; b.last = -1; b.ackEvery = ackEvery;
  const c = new __PELU_IPC__.Channel();
  c.onmessage = function (m) {
    const t = performance.timeOrigin + performance.now();
    if (m.type !== 'frame') return;
    if (b.last >= 0 && m.seq !== b.last + 1) b.gaps++;
    b.last = m.seq;
    b.frames++;
    if (b.ackEvery === 0) b.stamps.push(t);
    else if (b.frames % b.ackEvery === 0)
      __PELU_IPC__.invoke('bench_report', {kind: 'ack', frames: b.frames, gaps: b.gaps});
  };
  return __PELU_IPC__.invoke('desktop_audio_start', {sourceId: 'app:com.microsoft.teams2',
    sampleRate: rate, frameLen: frameLen, onEvent: c})
    .then(() => __PELU_IPC__.invoke('bench_report', {kind: 'started'}),
          (e) => __PELU_IPC__.invoke('bench_report', {kind: 'failed', error: e}));
};
window.benchFloor = function () {
  const b = window.bench;
  b.stamps = [];
  const c = new __PELU_IPC__.Channel();
  c.onmessage = function () { b.stamps.push(performance.timeOrigin + performance.now()); };
  __PELU_IPC__.invoke('bench_channel', {channel: c});
};
window.benchSend = function () {
  __PELU_IPC__.invoke('bench_report', {kind: 'stamps', stamps: window.bench.stamps,
                                       frames: window.bench.frames, gaps: window.bench.gaps});
};
)JS";

struct Shared {
  std::mutex mutex;  // guards everything below
  std::string last_kind;
  int reports = 0;
  std::vector<double> stamps;
  std::uint64_t acked = 0;
  std::uint64_t gaps = 0;
  std::uint64_t stop_frames = 0, stop_dropped = 0;
  fw::Channel floor_channel;
};

Shared g_shared;
fw::AppHandle g_app;
platform::sim::SimCoreAudio* g_ca = nullptr;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

bool handle_invoke(fw::Invocation& inv) {
  if (inv.command == "bench_report") {
    std::lock_guard lock(g_shared.mutex);
    const Json& a = inv.args;
    g_shared.last_kind = a.value("kind", "");
    if (g_shared.last_kind == "ack") {
      g_shared.acked = a.value("frames", 0ull);
      g_shared.gaps = a.value("gaps", 0ull);
    } else if (g_shared.last_kind == "stamps") {
      g_shared.stamps = a["stamps"].get<std::vector<double>>();
      g_shared.gaps = a.value("gaps", 0ull);
    } else if (g_shared.last_kind == "stopped") {
      g_shared.stop_frames = a.value("frames", 0ull);
      g_shared.stop_dropped = a.value("dropped", 0ull);
    } else if (g_shared.last_kind == "failed") {
      std::fprintf(stderr, "start failed: %s\n", a.dump().c_str());
    }
    ++g_shared.reports;
    inv.responder.resolve(nullptr);
    return true;
  }
  if (inv.command == "bench_channel") {
    auto channel = inv.channel_arg("channel");
    std::lock_guard lock(g_shared.mutex);
    if (channel) g_shared.floor_channel = *channel;
    inv.responder.resolve(nullptr);
    return true;
  }
  return shell::invoke_handler(inv);
}

fw::WindowPtr window() { return g_app->get_window(kWindow); }

double epoch_ms(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

int wait_report(const char* kind) {
  int before;
  {
    std::lock_guard lock(g_shared.mutex);
    before = g_shared.reports;
  }
  bool ok = spin_until([&] {
    std::lock_guard lock(g_shared.mutex);
    return g_shared.reports > before && g_shared.last_kind == kind;
  });
  return ok ? 0 : 1;
}

struct StopAnswer {
  std::uint64_t frames = 0, dropped = 0;
};
std::optional<StopAnswer> stop_from_page();

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

Percentiles percentiles(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.n = v.size();
  p.p50 = v[v.size() / 2];
  p.p99 = v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))];
  p.max = v.back();
  return p;
}

// Each arrival against the last pacing tick at or before it.
std::vector<double> latencies(const std::vector<double>& arrivals, const std::vector<double>& ticks,
                              std::size_t skip) {
  std::vector<double> out;
  for (std::size_t i = skip; i < arrivals.size(); ++i) {
    auto it = std::upper_bound(ticks.begin(), ticks.end(), arrivals[i]);
    if (it == ticks.begin()) continue;
    out.push_back(arrivals[i] - *std::prev(it));
  }
  return out;
}

// Runs `work` on a thread every period for `count` ticks, stamping each tick
// before the work; the main thread keeps the event loop running meanwhile.
std::vector<double> paced(std::size_t count, std::chrono::milliseconds period,
                          const std::function<void()>& work) {
  std::vector<double> ticks;
  ticks.reserve(count);
  std::atomic<bool> done{false};
  std::thread t([&] {
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      std::this_thread::sleep_until(next);
      ticks.push_back(epoch_ms(Clock::now()));
      work();
      next += period;
    }
    done = true;
  });
  spin_until([&] { return done.load(); },
             std::chrono::milliseconds(count * period.count() + 30000));
  t.join();
  spin_until([] { return false; }, 200ms);  // the last messages
  return ticks;
}

int run_latency(int seconds) {
  const std::size_t cycles = std::size_t(seconds) * 50;
  (void)window()->eval("benchStart(16000, 320, 0)");
  if (wait_report("started")) return 1;
  auto ticks = paced(cycles, 20ms, [] { g_ca->run_io_cycles(1); });
  (void)window()->eval("benchSend()");
  if (wait_report("stamps")) return 1;
  std::vector<double> stamps;
  std::uint64_t gaps;
  {
    std::lock_guard lock(g_shared.mutex);
    stamps = g_shared.stamps;
    gaps = g_shared.gaps;
  }
  (void)window()->eval("__PELU_IPC__.invoke('desktop_audio_stop', {})");
  auto p = percentiles(latencies(stamps, ticks, 5));
  std::printf(
      "frame latency (I/O cycle -> page onEvent), 16 kHz, 20 ms frames: n=%zu p50=%.2f ms p99=%.2f "
      "ms "
      "max=%.2f ms gaps=%llu\n",
      p.n, p.p50, p.p99, p.max, static_cast<unsigned long long>(gaps));

  (void)window()->eval("benchFloor()");
  if (!spin_until([] {
        std::lock_guard lock(g_shared.mutex);
        return g_shared.floor_channel.id() != 0;
      }))
    return 1;
  fw::Channel floor;
  {
    std::lock_guard lock(g_shared.mutex);
    floor = g_shared.floor_channel;
  }
  auto floor_ticks = paced(cycles, 20ms, [&] { (void)floor.send(Json{{"type", "tick"}}); });
  (void)window()->eval("benchSend()");
  if (wait_report("stamps")) return 1;
  {
    std::lock_guard lock(g_shared.mutex);
    stamps = g_shared.stamps;
    g_shared.floor_channel = fw::Channel();
  }
  auto f = percentiles(latencies(stamps, floor_ticks, 5));
  std::printf(
      "channel floor (worker send -> page onmessage), paced 20 ms:    n=%zu p50=%.2f ms p99=%.2f "
      "ms "
      "max=%.2f ms\n",
      f.n, f.p50, f.p99, f.max);
  return 0;
}

// Cycles run ahead of the frames that the page acknowledged (in steps of 10): less
// than the chunk channel's 64 chunks.
constexpr std::uint64_t kWindowCycles = 32;

// Runs the simulated device's 20 ms cycles on a thread of its own, each giving one
// 20 ms frame, at most kWindowCycles ahead of the frames the page acknowledged (so
// that the backlog stays below the chunk channel's capacity and nothing is
// dropped) and `limit` cycles at the most. Ends with stop() or the object.
class CycleDriver {
 public:
  explicit CycleDriver(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
      : thread_([this, limit] {
          while (!stop_) {
            std::uint64_t acked;
            {
              std::lock_guard lock(g_shared.mutex);
              acked = g_shared.acked;
            }
            if (cycles_ < acked + kWindowCycles && cycles_ < limit) {
              g_ca->run_io_cycles(1);
              ++cycles_;
            } else {
              std::this_thread::sleep_for(100us);
            }
          }
        }) {}
  ~CycleDriver() { stop(); }
  CycleDriver(const CycleDriver&) = delete;
  CycleDriver& operator=(const CycleDriver&) = delete;
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::uint64_t cycles_ = 0;  // the driver thread's own
  std::thread thread_;
};

// Starts the page's count of 16 kHz, 20 ms frames, acknowledged in steps of 10 so
// that the count at the end is exact, with nothing acknowledged yet. False when
// the page did not report its start.
bool start_page_count() {
  {
    std::lock_guard lock(g_shared.mutex);
    g_shared.acked = 0;
  }
  (void)window()->eval("benchStart(16000, 320, 10)");
  return wait_report("started") == 0;
}

int run_throughput(int seconds) {
  if (!start_page_count()) return 1;
  CycleDriver driver;
  spin_until([] { return false; }, 1000ms);  // warm-up
  std::uint64_t start_frames;
  {
    std::lock_guard lock(g_shared.mutex);
    start_frames = g_shared.acked;
  }
  const auto t0 = std::chrono::steady_clock::now();
  spin_until([] { return false; }, std::chrono::milliseconds(seconds * 1000));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::uint64_t end_frames, gaps;
  {
    std::lock_guard lock(g_shared.mutex);
    end_frames = g_shared.acked;
    gaps = g_shared.gaps;
  }
  driver.stop();
  auto answer = stop_from_page();
  if (!answer) return 1;
  std::printf(
      "throughput into one page, 16 kHz, 20 ms frames: %.0f frames/s (%.1f x real time) gaps=%llu "
      "dropped=%llu\n",
      double(end_frames - start_frames) / elapsed,
      double(end_frames - start_frames) / elapsed / 50.0, static_cast<unsigned long long>(gaps),
      static_cast<unsigned long long>(answer->dropped));
  return 0;
}

std::uint64_t resident_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %lu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

std::optional<StopAnswer> stop_from_page() {
  (void)window()->eval(
      "__PELU_IPC__.invoke('desktop_audio_stop', {}).then(r => "
      "__PELU_IPC__.invoke('bench_report', {kind: 'stopped', frames: r.frames, dropped: "
      "r.droppedFrames}))");
  if (wait_report("stopped")) return std::nullopt;
  std::lock_guard lock(g_shared.mutex);
  return StopAnswer{g_shared.stop_frames, g_shared.stop_dropped};
}

int run_soak(int minutes) {
  const std::uint64_t target = std::uint64_t(minutes) * 60 * 50;
  if (!start_page_count()) return 1;
  CycleDriver driver(target + kWindowCycles);
  auto acked_at_least = [](std::uint64_t n) {
    return [n] {
      std::lock_guard lock(g_shared.mutex);
      return g_shared.acked >= n;
    };
  };
  const auto t0 = std::chrono::steady_clock::now();
  // At a tenth of real time the soak would take ten times its minutes.
  const auto limit = std::chrono::minutes(minutes) / 10 + 60s;
  bool ok = spin_until(acked_at_least(target / 10), limit);
  const std::uint64_t rss_early = resident_kib();
  ok = ok && spin_until(acked_at_least(target), limit);
  const std::uint64_t rss_end = resident_kib();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  driver.stop();
  spin_until([] { return false; }, 300ms);
  auto answer = stop_from_page();
  spin_until([] { return false; }, 300ms);
  (void)window()->eval(
      "__PELU_IPC__.invoke('bench_report', {kind: 'ack', frames: window.bench.frames, gaps: "
      "window.bench.gaps})");
  if (wait_report("ack")) return 1;
  std::uint64_t frames, gaps;
  {
    std::lock_guard lock(g_shared.mutex);
    frames = g_shared.acked;
    gaps = g_shared.gaps;
  }
  std::printf(
      "soak: %d min of 20 ms frames in %.1f s: frames=%llu stop_frames=%llu dropped=%llu gaps=%llu "
      "rss_early=%llu KiB rss_end=%llu KiB\n",
      minutes, elapsed, static_cast<unsigned long long>(frames),
      static_cast<unsigned long long>(answer ? answer->frames : 0),
      static_cast<unsigned long long>(answer ? answer->dropped : 0),
      static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(rss_early),
      static_cast<unsigned long long>(rss_end));
  const bool flat = rss_end < rss_early + std::uint64_t{16} * 1024;
  if (!ok || !answer || answer->dropped != 0 || gaps != 0 || answer->frames != frames ||
      frames < target || !flat) {
    std::fprintf(stderr, "soak failed\n");
    return 1;
  }
  return 0;
}

bool open_window() {
  fw::WindowSpec spec;
  spec.label = kWindow;
  spec.title = kWindow;
  spec.content = fw::WindowSpec::LocalPage{"bench.html"};
  if (!g_app->build_window(std::move(spec))) return false;
  auto w = window();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto url = w->url();
    if (url && url->str() == "pelu://localhost/bench.html") {
      (void)w->eval(std::string(kPageScript) +
                    ";__PELU_IPC__.invoke('bench_report', {kind: 'ready'})");
      if (!wait_report("ready")) return true;
    }
    spin_until([] { return false; }, 50ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int soak_minutes = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--soak") soak_minutes = std::max(1, std::atoi(argv[i + 1]));
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char folder[] = "/tmp/pelu-recording-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  ::setenv("XDG_DATA_HOME", folder, 1);
  auto packed = pelu::brotli_compress(kPage, 5);
  if (!packed) return 2;

  platform::sim::SimCoreAudio ca;
  platform::sim::SimOsVersion os{{15, 4, 0}};
  ca.set_default_output_device(ca.add_device("speakers", 48000));
  ca.set_frames_per_cycle(960);
  ca.add_process({4100, "com.microsoft.teams2", true, false, platform::sim::sine(440, 0.5f)});
  g_ca = &ca;

  int code = 1;
  {
    fw::qt::QtRuntime runtime(argc, argv);
    fw::AppConfig config;
    config.package = {"Pelu-Med Recording Bench", "0.12.0", "recording benchmarks",
                      "pelu-recording-bench", "org.pelu.recording-bench"};
    config.csp = "default-src 'self'; connect-src 'none'";
    config.assets = fw::AssetStore(
        {{"/bench.html",
          std::span(reinterpret_cast<const std::uint8_t*>(packed->data()), packed->size()),
          {}}},
        config.csp);
    config.commands = kCommands;
    fw::StaticGrant grant{"bench", kWindow, {}};
    for (const auto& c : kCommands) grant.permissions.push_back(fw::allow_permission(c));
    config.grants = {grant};
    fw::AppDefinition d;
    d.states.push_back([&](fw::App& app) {
      app.manage(std::make_shared<audio_capture::AudioState>(
          std::make_unique<audio_capture::macos::TapBackend>(ca, os)));
    });
    d.invoke_handler = handle_invoke;
    d.setup = [seconds, soak_minutes](const fw::AppHandle& a) -> std::expected<void, std::string> {
      g_app = a;
      QTimer::singleShot(0, [seconds, soak_minutes] {
        int result = 1;
        if (open_window()) {
          if (soak_minutes > 0) {
            result = run_soak(soak_minutes);
          } else {
            result = run_latency(seconds);
            if (result == 0) result = run_throughput(std::max(3, seconds / 2));
          }
        } else {
          std::fprintf(stderr, "the benchmark page did not load\n");
        }
        if (auto audio = g_app->try_state<audio_capture::AudioState>())
          (void)audio->supervisor().stop(audio_capture::StopReason::Shutdown);
        fw::AppHandle last = std::move(g_app);
        last->exit(result);
      });
      return {};
    };
    if (!runtime.build(std::move(d), std::move(config))) return 2;
    code = runtime.run([](const fw::AppHandle&, fw::RunEvent&) {});
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return code;
}
