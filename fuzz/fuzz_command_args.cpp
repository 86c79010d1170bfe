// Feeds arbitrary bytes as a page's command arguments through the dispatcher and
// the argument readers: nothing may crash, hang or answer twice. The connect
// command runs on its connect runtime, as in the program: its task decodes and
// checks the target on a thread of its own and answers from there (the probe
// itself fails at once, since no Qt application object exists here, so nothing
// leaves the machine).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/connect/connect_runtime.h"
#include "pelu/shell/recording/recording_state.h"

namespace {
std::shared_ptr<pelu::fw::mock::MockApp> g_app;

std::shared_ptr<pelu::fw::mock::MockApp> make_app() {
  auto app = pelu::fw::mock::MockApp::create();
  app->manage(std::make_shared<pelu::shell::RecordingState>());
  app->manage(std::make_shared<pelu::shell::ConnectRuntime>(
      pelu::shell::ProbeOptions{std::chrono::milliseconds(200), std::chrono::milliseconds(200)}));
  return app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_app) g_app = make_app();
  std::string text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the command; the rest is the argument text.
  static const char* commands[] = {"desktop_probe", "desktop_open_external", "desktop_connect",
                                   "desktop_audio_start", "desktop_nothing"};
  std::string command = size ? commands[data[0] % 5] : "desktop_probe";
  auto args = pelu::Json::parse(size ? text.substr(1) : text, nullptr, false);
  if (args.is_discarded()) args = pelu::Json(text);
  // Shared with a task that may answer after this call has returned.
  auto answers = std::make_shared<std::atomic<int>>(0);
  const std::string window = command == "desktop_connect" ? "connect" : "main";
  auto inv = g_app->invocation(command, args, window, [answers](bool, pelu::Json) { ++*answers; });
  (void)pelu::shell::invoke_handler(inv);
  (void)inv.string_arg("url");
  (void)inv.u32_arg("sampleRate");
  (void)inv.optional_u32_arg("frameLen");
  (void)inv.bool_arg("active");
  (void)inv.json_arg("target");
  (void)inv.channel_arg("onEvent");
  inv.responder = {};
  // Every call is answered, the connect command's from its task: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*answers == 0) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();  // a call that never answers
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  g_app->run_pending();
  if (*answers > 1) __builtin_trap();
  return 0;
}
