// Feeds arbitrary bytes as a page's command arguments through the dispatcher and
// the argument readers: nothing may crash, hang or answer twice.
#include <cstdint>
#include <string>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/commands.h"

namespace {
std::shared_ptr<pelu::fw::mock::MockApp> g_app;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_app) g_app = pelu::fw::mock::MockApp::create();
  std::string text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the command; the rest is the argument text.
  static const char* commands[] = {"desktop_probe", "desktop_open_external", "desktop_connect",
                                   "desktop_audio_start", "desktop_nothing"};
  std::string command = size ? commands[data[0] % 5] : "desktop_probe";
  auto args = pelu::Json::parse(size ? text.substr(1) : text, nullptr, false);
  if (args.is_discarded()) args = pelu::Json(text);
  int answers = 0;
  auto inv = g_app->invocation(command, args, "main", [&](bool, pelu::Json) { ++answers; });
  (void)pelu::shell::invoke_handler(inv);
  (void)inv.string_arg("url");
  (void)inv.u32_arg("sampleRate");
  (void)inv.optional_u32_arg("frameLen");
  (void)inv.bool_arg("active");
  (void)inv.json_arg("target");
  (void)inv.channel_arg("onEvent");
  inv.responder = {};
  if (answers > 1) __builtin_trap();
  return 0;
}
