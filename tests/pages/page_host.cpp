// Test host for the local pages: opens one local page in a window with a chosen
// label, in the real engine, with the program's own configuration (local pages,
// policy, static grants). Every command that reaches the shell is written to
// standard output as one JSON line and answered with null. Each line read from
// standard input is answered on standard output with {"barrier": <that line>},
// after every command line written so far: the test's barrier for "every call
// that was answered has been written out".
//
//   page_host --label call-prompt --page call-prompt.html?app=teams [--glass]
//             [--size 440x112] [--transparent]

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/shell/app/config.h"

namespace {

std::mutex stdout_mutex;  // one line at a time on standard output

void write_line(const pelu::Json& line) {
  std::lock_guard lock(stdout_mutex);
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

std::string option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string label = option(argc, argv, "--label", "page");
  std::string page = option(argc, argv, "--page", "index.html");
  std::string size = option(argc, argv, "--size", "480x500");
  bool glass = flag(argc, argv, "--glass");
  bool transparent = flag(argc, argv, "--transparent") || glass;

  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) write_line({{"barrier", line}});
  }).detach();

  pelu::fw::qt::QtRuntime runtime(argc, argv);
  auto config = pelu::shell::build_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  pelu::fw::AppDefinition definition;
  definition.invoke_handler = [](pelu::fw::Invocation& inv) {
    write_line({{"command", inv.command}, {"args", inv.args}, {"window", inv.window_label}});
    inv.responder.resolve(nullptr);
    return true;
  };
  definition.setup = [=](const pelu::fw::AppHandle& app) -> std::expected<void, std::string> {
    pelu::fw::WindowSpec spec;
    spec.label = label;
    spec.content = pelu::fw::WindowSpec::LocalPage{page};
    spec.title = "Pelu-Med";
    auto x = size.find('x');
    spec.inner_size = {std::stod(size.substr(0, x)), std::stod(size.substr(x + 1))};
    spec.resizable = false;
    spec.transparent = transparent;
    spec.decorations = !transparent;
    if (glass) spec.initialization_scripts.push_back("window.__PELU_GLASS__ = 'glass';");
    auto w = app->build_window(std::move(spec));
    if (!w) return std::unexpected(w.error().message);
    return {};
  };
  if (auto built = runtime.build(std::move(definition), std::move(*config)); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return runtime.run([](const pelu::fw::AppHandle&, pelu::fw::RunEvent&) {});
}
