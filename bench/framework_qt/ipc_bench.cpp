// IPC figures in the real engine: a command's round trip from a page to the invoke
// handler and back, and channel throughput from a worker thread into a page.

#include <benchmark/benchmark.h>

#include <thread>

#include "bench_app.h"

namespace pelu::fw::bench {
namespace {

WindowPtr window() { return app()->get_window(kWindow); }

// The page calls bench_ping in a loop, each call awaiting the previous answer;
// one iteration is the time between two arrivals at the handler, that is one
// full round trip (page → handler → page → handler).
void BM_CommandRoundTrip(benchmark::State& state) {
  (void)window()->eval(
      "window.__ping = true; (async function () {"
      " while (window.__ping) await __PELU_IPC__.invoke('bench_ping', {}); })()");
  Counters& c = counters();
  auto seen = c.pings.load();
  if (!spin_until([&] { return c.pings.load() > seen + 10; })) {
    state.SkipWithError("the page does not call");
    return;
  }
  for (auto _ : state) {
    seen = c.pings.load();
    if (!spin_until([&] { return c.pings.load() > seen; })) {
      state.SkipWithError("the round trip stalled");
      break;
    }
  }
  (void)window()->eval("window.__ping = false;");
  spin_until([] { return false; }, std::chrono::milliseconds(20));
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The page times `calls` awaited calls itself with performance.now().
void BM_CommandRoundTripPageTimed(benchmark::State& state) {
  const int calls = 1000;
  Counters& c = counters();
  for (auto _ : state) {
    const auto before = c.reports.load();
    (void)window()->eval(
        "(async function () { var n = " + std::to_string(calls) +
        "; var t0 = performance.now();"
        " for (var i = 0; i < n; ++i) await __PELU_IPC__.invoke('bench_ping', { i: i });"
        " var us = (performance.now() - t0) * 1000 / n;"
        " __PELU_IPC__.invoke('bench_report', { micros: us }); })()");
    if (!spin_until([&] { return c.reports.load() > before; })) {
      state.SkipWithError("no report from the page");
      break;
    }
    state.SetIterationTime(c.page_micros.load() * 1e-6);
  }
}
BENCHMARK(BM_CommandRoundTripPageTimed)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

// A worker thread sends `batch` messages of about `bytes` bytes of JSON; the page
// counts them and reports when the last one has arrived.
void BM_ChannelThroughput(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const int batch = 1000;
  Counters& c = counters();
  (void)window()->eval(
      "(function () { var c = new __PELU_IPC__.Channel(); var got = 0;"
      " c.onmessage = function (m) { ++got; if (m.last) { __PELU_IPC__.invoke('bench_done', { got: "
      "got }); got = 0; } };"
      " __PELU_IPC__.invoke('bench_channel', { channel: c }); })()");
  const auto channel_ready = [&] {
    std::lock_guard lock(c.mutex);
    return c.channel.id() != 0;
  };
  if (!spin_until(channel_ready)) {
    state.SkipWithError("no channel");
    return;
  }
  Channel channel;
  {
    std::lock_guard lock(c.mutex);
    channel = c.channel;
  }
  const std::string data(bytes > 40 ? bytes - 40 : 1, 'A');
  std::uint64_t refused = 0;
  for (auto _ : state) {
    const auto before = c.done.load();
    std::thread sender([&] {
      for (int i = 0; i < batch; ++i) {
        Json m{{"seq", i}, {"last", i == batch - 1}, {"data", data}};
        // A full queue refuses; the sender waits for the page to catch up.
        while (!channel.send(m)) {
          ++refused;
          std::this_thread::yield();
        }
      }
    });
    bool arrived = spin_until([&] { return c.done.load() > before; });
    sender.join();
    if (!arrived) {
      state.SkipWithError("the batch did not arrive");
      break;
    }
    // The page counts what reached it: every message of the batch, none lost.
    if (const auto got = c.got.load(); got != batch) {
      state.SkipWithError(
          ("the page got " + std::to_string(got) + " of " + std::to_string(batch) + " messages")
              .c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(bytes));
  state.counters["refused_sends"] = static_cast<double>(refused);
  std::lock_guard lock(c.mutex);
  c.channel = Channel();
}
BENCHMARK(BM_ChannelThroughput)->Arg(4096)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelu::fw::bench
