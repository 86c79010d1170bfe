#pragma once
// Everything the application hands to a runtime: its configuration, the services
// it registers (in order), its managed states and its handlers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelu/framework/app.h"
#include "pelu/framework/assets.h"
#include "pelu/framework/events.h"
#include "pelu/framework/ipc.h"
#include "pelu/framework/menu.h"
#include "pelu/framework/permissions.h"

namespace pelu::fw {

struct AppConfig {
  PackageInfo package;
  std::string csp;  // the base content security policy of local pages
  AssetStore assets;
  std::vector<std::uint8_t> default_window_icon_rgba;  // 32 x 32 x 4
  std::vector<std::string> commands;                   // the application's page commands
  std::vector<StaticGrant> grants;
};

struct LogConfig {
  bool to_stdout = true;
  bool to_log_dir = true;
  std::uintmax_t max_file_bytes = 1'000'000;
  int keep_rotated = 5;
};

// The order of `services` is the order of registration.
// One registered service. Registering the opener or the dialogs service also
// gives every document of every window the service's page script: the dialogs'
// replaces alert and confirm with the service's native dialogs (both answer a
// Promise; confirm's resolves true for OK).
struct ServiceSpec {
  enum class Kind {
    SingleInstance,
    Log,
    WindowState,
    GlobalShortcuts,
    SettingsStore,
    Opener,
    Dialogs
  } kind;
  // SingleInstance: called in the running instance with the second start's
  // arguments and working directory.
  std::function<void(const AppHandle&, std::vector<std::string>, std::string)> on_second_instance;
  LogConfig log;
  std::vector<std::string> window_state_denylist;
  // Opener: where its page script sends the links it takes from a page (a
  // primary-button click on an http, https, mailto or tel link whose target is
  // "_blank", or with Control or Shift held, with neither Command nor Option).
  // None: the opener service opens them itself.
  std::function<void(const AppHandle&, const Url&)> open_link;
};

// The handlers are called by the runtime on the main thread.
struct AppDefinition {
  std::vector<ServiceSpec> services;
  // Managed states registered before the application runs, in this order; the
  // stop phase releases them in the reverse order, on the main thread.
  std::vector<std::function<void(App&)>> states;
  InvokeHandler invoke_handler;
  std::function<std::expected<void, std::string>(const AppHandle&)> setup;
  std::function<void(const AppHandle&, WindowEvent&)> on_window_event;
  std::function<std::vector<MenuItemSpec>(const AppHandle&)> menu;
  std::function<void(const AppHandle&, const MenuEvent&)> on_menu_event;
};

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

// A runtime builds the application from the definition and the configuration and
// runs its event loop.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Builds the application; the error is the runtime's text.
  virtual std::expected<void, std::string> build(AppDefinition definition, AppConfig config) = 0;
  // Runs the event loop; when it ends, runs the stop phase (app.h) and returns the
  // exit code. A restart runs the same stop phase and then starts the program
  // again instead of returning. Main thread.
  virtual int run(RunEventHandler handler) = 0;
};

}  // namespace pelu::fw
