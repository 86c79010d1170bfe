#include "pelu/shell/app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/audio_capture/macos/tap_backend.h"
#include "pelu/shell/app/config.h"
#include "pelu/shell/app/setup.h"
#include "pelu/shell/calls/call_watch_loop.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/connect/connect_runtime.h"
#include "pelu/shell/connect/connect_window.h"
#include "pelu/shell/dictation/dictation_desktop.h"
#include "pelu/shell/dictation/dictation_start.h"
#include "pelu/shell/dictation/dictation_system.h"
#include "pelu/shell/dictation/dictation_windows.h"
#include "pelu/shell/dictation/window_ui.h"
#include "pelu/shell/glass/glass.h"
#include "pelu/shell/main_window/navigation.h"
#include "pelu/shell/recording/recording_guards.h"
#include "pelu/shell/recording/recording_state.h"
#include "pelu/shell/tray_menus/app_menu.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {

// Builds the configuration on a thread of its own with an 8 MiB stack, as the
// packed pages are decoded there.
std::expected<fw::AppConfig, std::string> build_config_on_thread() {
  struct Job {
    std::optional<std::expected<fw::AppConfig, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn the configuration thread\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

void show_main_window(const fw::AppHandle& app) {
  if (auto w = app->get_window("main")) {
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
  }
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
  if (app->get_window("main")) {
    show_main_window(app);
  } else if (auto w = app->get_window(kConnectLabel)) {
    (void)w->set_focus();
  }
}

void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  switch (event.kind) {
    case fw::RunEvent::Kind::Exit:
      stop_recording(*app, audio_capture::StopReason::Shutdown);
      dictation::dictation_exit(*app);
      // A connect command still waiting for a server ends here, without an effect.
      if (auto runtime = app->try_state<ConnectRuntime>()) runtime->shutdown();
      break;
    case fw::RunEvent::Kind::ExitRequested: {
      // The guard is asked even for a restart, which always goes ahead.
      auto recording = app->try_state<RecordingState>();
      bool allowed = !recording || guard_quit_while_recording(*recording, *app);
      if (!allowed && event.code != fw::kRestartExitCode) event.prevent->prevent();
      break;
    }
    case fw::RunEvent::Kind::Reopen:
      show_main_window(app);
      break;
    default:
      break;
  }
}

fw::AppDefinition app_definition(const Platform& platform) {
  fw::AppDefinition d;
  using K = fw::ServiceSpec::Kind;
  fw::ServiceSpec single{K::SingleInstance};
  single.on_second_instance = on_second_instance;
  d.services.push_back(single);
  d.services.push_back({K::Log});
  fw::ServiceSpec window_state{K::WindowState};
  window_state.window_state_denylist = {"dictation", "dictation-indicator", "dictation-answer"};
  d.services.push_back(window_state);
  d.services.push_back({K::GlobalShortcuts});
  d.services.push_back({K::SettingsStore});
  // Links that the opener's page script takes from a page leave the program the
  // one way every link does, with its scheme rule.
  fw::ServiceSpec opener{K::Opener};
  opener.open_link = [](const fw::AppHandle& app, const Url& url) { open_external_url(*app, url); };
  d.services.push_back(opener);
  d.services.push_back({K::Dialogs});
  // The capture supervisor with the process-tap backend, idle, then the recording
  // state: in this order.
  if (platform.coreaudio && platform.os_version) {
    d.states.push_back([ca = platform.coreaudio, os = platform.os_version](fw::App& app) {
      app.manage(std::make_shared<audio_capture::AudioState>(
          std::make_unique<audio_capture::macos::TapBackend>(*ca, *os)));
    });
  }
  d.states.push_back([activities = platform.activities](fw::App& app) {
    app.manage(std::make_shared<RecordingState>(activities));
  });
  // What the call watcher asks of the system, and the panels' visual effects.
  if (platform.coreaudio && platform.os_version) {
    d.states.push_back([ca = platform.coreaudio, os = platform.os_version](fw::App& app) {
      app.manage(std::make_shared<CallWatchServices>(call_watch_services(*ca, *os)));
    });
  }
  // What dictation's windows, notices and settings ask of the system.
  d.states.push_back([platform](fw::App& app) {
    DictationDesktop desktop;
    desktop.workspace = platform.workspace;
    desktop.preferences = platform.preferences;
    desktop.trust = platform.accessibility_trust;
    desktop.events = platform.cg_events;
    desktop.prompt = platform.accessibility_prompt;
    desktop.activities = platform.activities;
    desktop.avfoundation = platform.avfoundation;
    app.manage(std::make_shared<DictationDesktop>(desktop));
  });
  d.states.push_back([effects = platform.window_effects](fw::App& app) {
    app.manage(std::make_shared<GlassEffects>(GlassEffects{effects}));
  });
  // What dictation asks of the system.
  // The insert worker's frontmost application and activation are those of the
  // dictation windows (the workspace, without this program), so that the
  // program knows one frontmost application.
  d.states.push_back([platform](fw::App& app) {
    dictation::DictationPlatform dictation = platform.dictation;
    const DictationDesktop desktop = dictation_desktop(app);
    if (!dictation.frontmost_pid && desktop.workspace) {
      dictation.frontmost_pid = [desktop]() -> std::optional<std::int32_t> {
        auto pid = frontmost_pid(desktop);
        if (!pid) return std::nullopt;
        return static_cast<std::int32_t>(*pid);
      };
    }
    if (!dictation.activate_pid && desktop.workspace) {
      dictation.activate_pid = [desktop](std::int32_t pid) {
        activate_pid(desktop, pid);
        return true;
      };
    }
    auto system =
        std::make_shared<dictation::DictationSystem>(dictation::dictation_system(dictation));
    system->make_ui = make_window_ui;
    app.manage(std::move(system));
  });
  // The runtime of the connect command, with its probe time-outs.
  d.states.push_back([options = probe_options_from_environment()](fw::App& app) {
    app.manage(std::make_shared<ConnectRuntime>(options));
  });
  d.invoke_handler = invoke_handler;
  d.menu = build_app_menu;
  d.on_menu_event = [](const fw::AppHandle& app, const fw::MenuEvent& event) {
    handle_app_menu_event(app, event.id);
  };
  d.on_window_event = handle_window_event;
  const platform::ManagedPreferences* prefs = platform.managed_preferences;
  d.setup = [prefs](const fw::AppHandle& app) { return setup_app(app, *prefs); };
  return d;
}

int run_app(Platform platform) {
  fw::AppDefinition definition = app_definition(platform);
  auto config = build_config_on_thread();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    std::exit(101);
  }
  if (auto built = platform.runtime->build(std::move(definition), std::move(*config)); !built) {
    std::fprintf(stderr, "error while building the Pelu-Med desktop shell: %s\n",
                 built.error().c_str());
    std::abort();
  }
  return platform.runtime->run(handle_run_event);
}

}  // namespace pelu::shell
