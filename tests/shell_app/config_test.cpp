/*
 * Holds the tables that the shell starts with against one another: the page commands, the static
 * window grants, the capability files on disk, the capabilities for a remote server, the served
 * assets and the application definition. The commands and grants go into one permission object,
 * which is then asked about a command, a window, a content origin and a page address. A change to
 * a command or a grant can therefore need an edit in several of the lists here. The last test
 * builds the application definition over simulated platform parts and runs its first state
 * registrations by hand.
 */
#include "pelu/shell/app/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/shell/app/setup.h"
#include "pelu/shell/commands/commands.h"

namespace pelu::shell {
namespace {

TEST(Config, CarriesTheIdentityAndEveryLocalPage) {
  auto config = build_config();
  // The result carries either a config or an error, so this has to stop the test before the first
  // access through it.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->package.name, "Pelu-Med");
  EXPECT_EQ(config->package.version, "0.12.0");
  EXPECT_EQ(config->package.description, "Pelu-Med desktop shell");
  EXPECT_EQ(config->package.package_name, "pelu-med-desktop");
  // The icon is raw RGBA at four bytes a pixel, so 4096 bytes are 1024 pixels, as in a 32 by 32
  // image.
  EXPECT_EQ(config->default_window_icon_rgba.size(), 4096u);
  for (const auto& key : config->assets.keys()) {
    // Serving is more than a lookup: an HTML page comes back with a policy and with its style
    // nonce placeholder gone. Because the loop runs over the keys of the bundle, a newly added
    // page is checked without a change here.
    auto served = config->assets.serve(key, "n");
    ASSERT_TRUE(served) << key;
    if (key.ends_with(".html")) {
      EXPECT_NE(served->csp.find("default-src 'self'"), std::string::npos);
      EXPECT_EQ(served->bytes.find("__PELU_STYLE_NONCE__"), std::string::npos) << key;
    }
  }
}

TEST(Config, SharedHeadScriptHasTheSameHashInBothPanels) {
  auto config = build_config();
  auto* prompt = config->assets.script_hashes("/call-prompt.html");
  auto* indicator = config->assets.script_hashes("/dictation-indicator.html");
  // The lookup gives a pointer, so both are checked for null before they are read.
  ASSERT_TRUE(prompt && indicator);
  ASSERT_EQ(prompt->size(), 2u);
  ASSERT_EQ(indicator->size(), 2u);
  // The hashes are compared by position: the shared script has to be the first one in both pages,
  // and the second hash is left uncompared. A script put in front of it in one page alone would
  // break this.
  EXPECT_EQ((*prompt)[0], (*indicator)[0]);
  EXPECT_EQ(config->assets.script_hashes("/dictation-answer.html")->size(), 1u);
}

TEST(Config, PermissionsCoverTheTwentyTwoCommandsAndTheStaticGrants) {
  const auto& commands = page_commands();
  EXPECT_EQ(commands.size(), 22u);
  // A set drops duplicates. A list that names one command twice could still have 22 entries, but
  // its set would then have 21.
  EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), 22u);
  fw::Permissions p(commands, static_grants());
  using fw::ContentOrigin;
  const char* local = "pelu://localhost/index.html";
  EXPECT_TRUE(p.allowed("desktop_connect", "connect", ContentOrigin::Local, local));
  EXPECT_TRUE(p.allowed("desktop_connect_info", "connect", ContentOrigin::Local, local));
  EXPECT_TRUE(p.allowed("desktop_connect_close", "connect", ContentOrigin::Local, local));
  EXPECT_TRUE(p.allowed("desktop_call_prompt", "call-prompt", ContentOrigin::Local, local));
  EXPECT_TRUE(
      p.allowed("desktop_dictation_answer", "dictation-answer", ContentOrigin::Local, local));
  for (const auto& command : commands) {
    // These four windows get no page command from the static grants. That includes main, which
    // does have a grant, though one with the core permission alone.
    for (const char* window : {"dictation-indicator", "main", "dictation", "dictation-editor"}) {
      EXPECT_FALSE(p.allowed(command, window, ContentOrigin::Local, local))
          << command << " " << window;
    }
    // The prompt panel has exactly one command, so its own is left out here and the other 21 must
    // be refused.
    if (command != "desktop_call_prompt") {
      EXPECT_FALSE(p.allowed(command, "call-prompt", ContentOrigin::Local, local)) << command;
    }
  }
  EXPECT_FALSE(p.allowed("desktop_call_prompt", "connect", ContentOrigin::Local, local));
}

TEST(Config, TheCommandsAreThoseOfThePermissionSetInItsOrder) {
  // Vectors compare element by element, so the order counts as well as the names. The list is
  // alphabetical; a new command goes to its sorted place, and the count of 22 in the test above
  // changes with it.
  EXPECT_EQ(page_commands(), (std::vector<std::string>{"desktop_audio_capabilities",
                                                       "desktop_audio_list_sources",
                                                       "desktop_audio_start",
                                                       "desktop_audio_stop",
                                                       "desktop_call_prompt",
                                                       "desktop_connect",
                                                       "desktop_connect_close",
                                                       "desktop_connect_info",
                                                       "desktop_dictation_answer",
                                                       "desktop_dictation_free_fn_key",
                                                       "desktop_dictation_get_settings",
                                                       "desktop_dictation_listen",
                                                       "desktop_dictation_open_permission_settings",
                                                       "desktop_dictation_record",
                                                       "desktop_dictation_result",
                                                       "desktop_dictation_set_enabled",
                                                       "desktop_dictation_status",
                                                       "desktop_open_external",
                                                       "desktop_probe",
                                                       "desktop_recording_listen",
                                                       "desktop_recording_muted",
                                                       "desktop_set_recording_active"}));
}

// The command a permission allows, when it is one of the page commands.
std::optional<std::string> allowed_command(const std::string& permission) {
  // Goes from permission to command by building the permission of each command and comparing, so
  // the naming rule stays in fw::allow_permission. For example, allow-desktop-probe gives
  // desktop_probe, while a deny permission or the core permission matches nothing.
  for (const auto& c : page_commands()) {
    if (fw::allow_permission(c) == permission) return c;
  }
  return std::nullopt;
}

TEST(StaticGrants, EveryWindowHasTheGrantOfItsTableAndEveryCommandIsKnown) {
  std::map<std::string, std::set<std::string>> commands_of;
  std::map<std::string, std::vector<std::string>> permissions_of;
  for (const auto& grant : static_grants()) {
    // emplace leaves an existing key alone and reports false, which is how a second grant for the
    // same window shows up.
    EXPECT_TRUE(permissions_of.emplace(grant.window, grant.permissions).second)
        << "two grants for window " << grant.window;
    for (const auto& p : grant.permissions) {
      // The core permission belongs to the framework and stands for no page command, so the lookup
      // below would fail on it.
      if (p == fw::kCoreDefaultPermission) continue;
      auto command = allowed_command(p);
      ASSERT_TRUE(command) << grant.window << ": " << p << " allows no page command";
      // A command can be in the page list and still have no entry in the dispatcher. Such a grant
      // would let a page call something that nothing runs.
      EXPECT_TRUE(in_command_table(*command)) << *command << " is not in the dispatcher's table";
      commands_of[grant.window].insert(*command);
    }
  }
  using Commands = std::set<std::string>;
  EXPECT_EQ(commands_of["connect"],
            (Commands{"desktop_connect", "desktop_connect_close", "desktop_connect_info"}));
  EXPECT_EQ(commands_of["call-prompt"], Commands{"desktop_call_prompt"});
  EXPECT_EQ(commands_of["dictation-answer"], Commands{"desktop_dictation_answer"});
  // Local content in the main window: the framework's core set and no command of
  // the application.
  EXPECT_EQ(permissions_of["main"],
            std::vector<std::string>{std::string(fw::kCoreDefaultPermission)});
  EXPECT_TRUE(commands_of["main"].empty());
  // No other window has a grant at all; nothing is denied.
  std::set<std::string> windows;
  // The window names are taken from permissions_of, not from commands_of: the lookups by index
  // above may have added empty entries to commands_of, and main has no command there.
  for (const auto& [window, permissions] : permissions_of) {
    windows.insert(window);
    for (const auto& p : permissions) EXPECT_FALSE(p.starts_with("deny-")) << window << ": " << p;
  }
  EXPECT_EQ(windows, (std::set<std::string>{"call-prompt", "connect", "dictation-answer", "main"}));
  EXPECT_TRUE(check_static_grants(static_grants()));
}

TEST(StaticGrants, AreTheOnesOfTheCapabilityFiles) {
  // What the program carries is what capabilities/*.json says, file by file.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> files;
  // The directory is read in no fixed order. Keying both maps by identifier makes that harmless,
  // but the windows and permissions inside an entry are still compared in order.
  for (const auto& e : std::filesystem::directory_iterator(PELU_CAPABILITIES_DIR)) {
    if (e.path().extension() != ".json") continue;
    Json doc = Json::parse(std::ifstream(e.path()));
    files[doc["identifier"].get<std::string>()] = {
        doc["windows"].get<std::vector<std::string>>(),
        doc["permissions"].get<std::vector<std::string>>()};
  }
  // Two files with the same identifier would fall together into one entry and make this count too
  // small.
  EXPECT_EQ(files.size(), 4u);
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> packed;
  for (const auto& grant : static_grants()) {
    // A grant names one window while a file names a list. Grants that share an identifier are
    // therefore gathered: their windows are appended, and the permissions are set as a whole.
    auto& [windows, permissions] = packed[grant.identifier];
    windows.push_back(grant.window);
    permissions = grant.permissions;
  }
  EXPECT_EQ(packed, files);
}

TEST(StaticGrants, AnUnknownPermissionStopsTheConfiguration) {
  auto grants = static_grants();
  // The window is one that the shell has, so the permission is what the check has to object to.
  grants.push_back({"extra", "call-prompt", {"allow-desktop-no-such-command"}});
  auto checked = check_static_grants(grants);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "capability extra: unknown permission allow-desktop-no-such-command");
}

TEST(Capabilities, GrantExactlyTheirCommandsOnTheServersPattern) {
  auto server = *Url::parse("https://praxis.example:8443/");
  auto main = remote_server_capability(server);
  EXPECT_EQ(main.identifier, "remote-server");
  EXPECT_EQ(main.windows, std::vector<std::string>{"main"});
  // The pattern keeps scheme, host and port and ends in a wildcard for the path.
  EXPECT_EQ(main.remote_urls, std::vector<std::string>{"https://praxis.example:8443/*"});
  EXPECT_EQ(main.permissions.size(), 13u);
  EXPECT_EQ(main.permissions.front(), "allow-desktop-probe");
  EXPECT_EQ(main.permissions.back(), "allow-desktop-recording-muted");
  EXPECT_EQ(remote_server_dictation_capability(server).permissions.size(), 6u);
  EXPECT_EQ(remote_server_dictation_editor_capability(server).permissions.size(), 5u);

  // The static grants come first and the remote capabilities are added to the same object, as
  // happens at run time once the server is known. The editor capability is not added here.
  fw::Permissions p(page_commands(), static_grants());
  std::string error;
  ASSERT_TRUE(p.add_capability(main, &error)) << error;
  ASSERT_TRUE(p.add_capability(remote_server_dictation_capability(server), &error));
  using fw::ContentOrigin;
  const char* page = "https://praxis.example:8443/app";
  EXPECT_TRUE(p.allowed("desktop_audio_start", "main", ContentOrigin::Remote, page));
  // A remote page in main gets what the remote capability lists and nothing from the connect
  // window's local grant. Dictation and audio are likewise kept to their own windows in the checks
  // below.
  EXPECT_FALSE(p.allowed("desktop_connect", "main", ContentOrigin::Remote, page));
  EXPECT_FALSE(p.allowed("desktop_dictation_listen", "main", ContentOrigin::Remote, page));
  EXPECT_TRUE(p.allowed("desktop_dictation_listen", "dictation", ContentOrigin::Remote, page));
  EXPECT_FALSE(p.allowed("desktop_audio_start", "dictation", ContentOrigin::Remote, page));
  // Without a port, https means 443. The pattern asks for 8443, so the same host is refused here.
  EXPECT_FALSE(
      p.allowed("desktop_audio_start", "main", ContentOrigin::Remote, "https://praxis.example/"));
}

}  // namespace
}  // namespace pelu::shell

#include "pelu/audio_capture/audio_state.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"
#include "pelu/shell/app/run.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {
namespace {

TEST(AppDefinition, RegistersTheServicesInOrderAndTheAudioStatesFirst) {
  platform::sim::SimCoreAudio coreaudio;
  platform::sim::SimOsVersion os;
  // The first two parts stay null; the simulated audio system and OS version are enough for the
  // two states run below.
  fw::AppDefinition d = app_definition({nullptr, nullptr, &coreaudio, &os});
  using K = fw::ServiceSpec::Kind;
  std::vector<K> kinds;
  kinds.reserve(d.services.size());
  for (const auto& s : d.services) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::SingleInstance, K::Log, K::WindowState, K::GlobalShortcuts,
                                   K::SettingsStore, K::Opener, K::Dialogs}));
  // Index 2 is the window state service, by the order just checked.
  EXPECT_EQ(d.services[2].window_state_denylist,
            (std::vector<std::string>{"dictation", "dictation-indicator", "dictation-answer"}));
  auto app = fw::mock::MockApp::create();
  ASSERT_GE(d.states.size(), 2u);
  // The registrations are run one at a time to see what each adds: after the first there is an
  // AudioState and no RecordingState yet. Swapping the two entries would fail the checks that
  // follow.
  d.states[0](*app);
  ASSERT_TRUE(app->try_state<audio_capture::AudioState>());
  EXPECT_FALSE(app->try_state<RecordingState>());
  d.states[1](*app);
  EXPECT_TRUE(app->try_state<RecordingState>());
  // The supervisor runs the process-tap backend over the simulated system.
  auto caps = app->try_state<audio_capture::AudioState>()->supervisor().capabilities();
  EXPECT_EQ(caps.os_version, "macOS 15.4.0");
  EXPECT_TRUE(caps.per_process);
}

}  // namespace
}  // namespace pelu::shell
