// The order of the setup, the main window it builds and the failures that stop it.
#include "pelu/shell/app/setup.h"

#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"
#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_managed_preferences.h"
#include "pelu/shell/app/config.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/main_window/main_window.h"

namespace pelu::shell {
namespace {

// Puts the program name in front, as in a real argument list, so callers pass just the options.
// The page commands must be set because the mock checks the permissions of a capability against
// them.
std::shared_ptr<fw::mock::MockApp> app_for(std::vector<std::string> args) {
  args.insert(args.begin(), "pelu-med-desktop");
  auto app = fw::mock::MockApp::create(std::move(args));
  app->set_commands(page_commands());
  return app;
}

// The mock refuses what the real runtime refuses, so that a misspelt permission
// fails here and not only end to end.
TEST(MockCapabilities, AnUnknownPermissionOrATakenIdentifierIsRefused) {
  auto app = app_for({});
  const fw::Capability misspelt{
      "remote-server", {"main"}, {"https://praxis.example/*"}, {"allow-desktop-prob"}};
  EXPECT_EQ(app->add_capability(misspelt).error(), "unknown permission allow-desktop-prob");
  // Uses the identifier of the refused capability on purpose: that it is accepted now shows that
  // the refusal left nothing behind.
  const fw::Capability good{
      "remote-server", {"main"}, {"https://praxis.example/*"}, {"allow-desktop-probe"}};
  EXPECT_TRUE(app->add_capability(good));
  EXPECT_EQ(app->add_capability(good).error(), "capability remote-server already exists");
  // Of three attempts one was kept, so neither refusal added an entry.
  EXPECT_EQ(app->capabilities().size(), 1u);
}

// googletest makes a new fixture for each test, so a state or window from one test never reaches
// the next. The port in the address is not the default one, which lets the tests tell an origin
// from a mere host name.
struct Setup : ::testing::Test {
  platform::sim::SimManagedPreferences prefs;  // nothing forced
  std::shared_ptr<fw::mock::MockApp> app = app_for({"--server", "https://praxis.example:8443"});
};

TEST_F(Setup, BuildsCallWatchThePermissionsAndTheMainWindowInOrder) {
  ASSERT_TRUE(setup_app(app, prefs));
  auto watch = app->try_state<CallWatch>();
  ASSERT_TRUE(watch);
  // Nothing is stored in this test, so this is the default of the switch.
  EXPECT_TRUE(watch->enabled);
  EXPECT_FALSE(*watch->page_mic_active);
  // Zero means that no panel has been opened yet; the first one takes generation 1.
  EXPECT_EQ(watch->prompt_generation, 0u);
  EXPECT_EQ(watch->current_app(), CallWatch::kNoApp);

  auto caps = app->capabilities();
  // Has to be an assertion that stops the test, since the entries are read by index below. The
  // indexes also pin the order in which the capabilities were added.
  ASSERT_EQ(caps.size(), 3u);
  EXPECT_EQ(caps[0].identifier, "remote-server");
  EXPECT_EQ(caps[1].identifier, "remote-server-dictation");
  EXPECT_EQ(caps[2].identifier, "remote-server-dictation-editor");
  for (const auto& c : caps) {
    EXPECT_EQ(c.remote_urls, std::vector<std::string>{"https://praxis.example:8443/*"});
  }
  EXPECT_EQ(caps[0].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(
      caps[0].permissions,
      (std::vector<std::string>{
          "allow-desktop-probe", "allow-desktop-open-external",
          "allow-desktop-set-recording-active", "allow-desktop-audio-capabilities",
          "allow-desktop-audio-list-sources", "allow-desktop-audio-start",
          "allow-desktop-audio-stop", "allow-desktop-dictation-get-settings",
          "allow-desktop-dictation-set-enabled", "allow-desktop-dictation-open-permission-settings",
          "allow-desktop-dictation-free-fn-key", "allow-desktop-recording-listen",
          "allow-desktop-recording-muted"}));
  EXPECT_EQ(caps[1].windows, std::vector<std::string>{"dictation"});
  EXPECT_EQ(caps[1].permissions,
            (std::vector<std::string>{
                "allow-desktop-dictation-listen", "allow-desktop-dictation-status",
                "allow-desktop-dictation-result", "allow-desktop-dictation-get-settings",
                "allow-desktop-dictation-set-enabled",
                "allow-desktop-dictation-open-permission-settings"}));
  EXPECT_EQ(caps[2].windows, std::vector<std::string>{"dictation-editor"});
  EXPECT_EQ(
      caps[2].permissions,
      (std::vector<std::string>{"allow-desktop-dictation-listen", "allow-desktop-dictation-status",
                                "allow-desktop-dictation-result", "allow-desktop-dictation-record",
                                "allow-desktop-dictation-get-settings"}));

  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});
  const auto& spec = app->window("main")->spec();
  // The option was given without a path, and the window's address has the root path.
  EXPECT_EQ(std::get<Url>(spec.content), *Url::parse("https://praxis.example:8443/"));
  EXPECT_EQ(spec.title, "Pelu-Med");
  EXPECT_EQ(spec.inner_size, (fw::Size{1280, 860}));
  EXPECT_EQ(spec.min_inner_size, (fw::Size{1100, 720}));
  ASSERT_EQ(spec.initialization_scripts.size(), 1u);
  // The quotation marks are part of the search, so the origin must stand in the script as a
  // complete string with its port. A longer address that merely starts the same way would not
  // match.
  EXPECT_NE(spec.initialization_scripts[0].find("\"https://praxis.example:8443\""),
            std::string::npos);
  EXPECT_NE(spec.initialization_scripts[0].find("\"https://auth.praxis.example\""),
            std::string::npos);
  // Checks that the hooks are set at all; an empty one would throw when called. What some of them
  // do is tested below.
  EXPECT_TRUE(spec.on_navigation && spec.on_new_window && spec.on_download && spec.on_page_load);
  EXPECT_TRUE(spec.on_frame_navigation && spec.on_render_process_gone);
}

// A crashed page once stayed blank for good, with nothing in the log.
TEST_F(Setup, AMainPageWhoseRendererEndedLoadsTheServerAgain) {
  ASSERT_TRUE(setup_app(app, prefs));
  auto main = app->window("main");
  // Moves the page away from the start address first. Otherwise the check for the root address
  // would pass even if the hook did nothing.
  ASSERT_TRUE(main->navigate(*Url::parse("https://praxis.example:8443/patients/4")));
  // The capture starts after the setup, so lines logged by the setup do not count towards the
  // single record expected below.
  pelu::log::Capture log;
  main->spec().on_render_process_gone(
      *main, fw::RenderProcessGone{fw::RenderProcessGone::Status::Crashed, 11});
  EXPECT_EQ(*main->url(), *Url::parse("https://praxis.example:8443/"));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, pelu::log::Level::Warn);
  EXPECT_TRUE(log.contains(
      "pelu_med_desktop_lib::navigation",
      "main page renderer ended: status=crashed exit_code=11; loading the server page again"));
}

TEST_F(Setup, TheMainWindowsHooksUseTheServerAndTheDownloadsFolder) {
  ASSERT_TRUE(setup_app(app, prefs));
  const auto& spec = app->window("main")->spec();
  EXPECT_EQ(spec.on_navigation(*Url::parse("https://auth.praxis.example/x")),
            fw::NavigationDecision::Allow);
  // Same host but port 443 instead of 8443, hence another origin. The page may not go there, and
  // the address is handed to the system instead.
  EXPECT_EQ(spec.on_navigation(*Url::parse("https://praxis.example/")),
            fw::NavigationDecision::Refuse);
  // The list has one entry, which also shows that the allowed sign-in address was not opened
  // outside.
  EXPECT_EQ(app->opened(), std::vector<std::string>{"https://praxis.example/"});
  fw::DownloadEvent e{fw::DownloadEvent::Kind::Requested,
                      *Url::parse("https://praxis.example:8443/f"), "/engine/report.pdf"};
  // The hook takes the event by reference and rewrites its destination: the file name report.pdf
  // is kept and the folder in front of it is replaced.
  EXPECT_TRUE(spec.on_download(*app->window("main"), e));
  EXPECT_EQ(e.destination, *app->paths().download_dir / "report.pdf");
}

TEST_F(Setup, WithoutADownloadsFolderDownloadsKeepTheirDestination) {
  // Must happen before the setup, so that the folder is missing both when the hook is made and
  // when it is called.
  app->mutable_paths().download_dir.reset();
  ASSERT_TRUE(setup_app(app, prefs));
  fw::DownloadEvent e{fw::DownloadEvent::Kind::Requested,
                      *Url::parse("https://praxis.example:8443/f"), "/engine/report.pdf"};
  // A missing folder does not refuse the download; the hook still returns true and leaves the path
  // alone.
  EXPECT_TRUE(app->window("main")->spec().on_download(*app->window("main"), e));
  EXPECT_EQ(e.destination, "/engine/report.pdf");
}

TEST_F(Setup, TheStoredCallPromptSwitchIsRead) {
  struct Case {
    nlohmann::json stored;
    bool enabled;
  };
  // Of these values a stored false is the one that turns the prompt off. The text "no" is not a
  // boolean and counts as on, and null stands for a key that was never written.
  for (const auto& c :
       {Case{false, false}, Case{true, true}, Case{"no", true}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.stored.dump());
    // The setup registers states and windows, so each case needs an application of its own.
    auto a = app_for({"--server", "https://praxis.example"});
    auto store = *a->store("settings.json");
    if (!c.stored.is_null()) store->set("call_prompt_enabled", c.stored);
    ASSERT_TRUE(setup_app(a, prefs));
    EXPECT_EQ(a->try_state<CallWatch>()->enabled, c.enabled);
  }
}

TEST_F(Setup, AStoreThatCannotBeOpenedForTheCallPromptCountsAsOn) {
  app->fail_store("disk gone");
  // Called directly because the full setup would not get this far: with a failing store it stops
  // before the call watch is registered, as the next test shows.
  register_call_watch(*app);
  EXPECT_TRUE(app->try_state<CallWatch>()->enabled);
}

TEST_F(Setup, FailuresStopTheSetup) {
  {
    auto a = app_for({"--server", "https://praxis.example"});
    a->fail_next_capability("no capability");
    // The error of the failing step comes back unchanged, and the setup does not go on to the next
    // step.
    EXPECT_EQ(setup_app(a, prefs).error(), "no capability");
    EXPECT_TRUE(a->window_labels().empty());  // the window comes after the first permission
  }
  {
    auto a = app_for({"--server", "https://praxis.example"});
    a->fail_next_build_window("no window");
    EXPECT_EQ(setup_app(a, prefs).error(), "no window");
    // The one capability is remote-server, which is added before the window is built. Nothing is
    // rolled back when the window fails.
    EXPECT_EQ(a->capabilities().size(), 1u);  // the dictation permissions come after the window
  }
  {
    auto a = app_for({"--server", "https://praxis.example"});
    a->fail_store("disk gone");
    // Unlike a failed read of the call prompt switch, a store that fails in the full setup is an
    // error.
    EXPECT_EQ(setup_app(a, prefs).error(), "disk gone");
    EXPECT_TRUE(a->window_labels().empty());
    EXPECT_FALSE(a->try_state<CallWatch>());
  }
  {
    // The address parses as a URL, but its scheme is not one that the setup accepts for a server.
    auto a = app_for({"--server", "ftp://praxis.example"});
    EXPECT_FALSE(setup_app(a, prefs));
    EXPECT_TRUE(a->window_labels().empty());
  }
}

TEST_F(Setup, WithoutAServerOnlyTheConnectWindowExists) {
  auto a = app_for({});
  // Having no server is a normal start and not a failure, so the setup succeeds. The server's
  // state, its capabilities and the call watch are all left out.
  ASSERT_TRUE(setup_app(a, prefs));
  EXPECT_EQ(a->window_labels(), std::vector<std::string>{"connect"});
  EXPECT_FALSE(a->try_state<CallWatch>());
  EXPECT_FALSE(a->try_state<ActiveServer>());
  EXPECT_TRUE(a->capabilities().empty());
}

TEST(Version, LabelIsTheVersionAndTheEightDigitCommit) {
  auto app = fw::mock::MockApp::create();
  EXPECT_EQ(app_version(*app), "0.12.0");
  const std::string label = version_label(*app);
  // The length is the same for any commit: 6 for the version, 2 for the space and bracket, 8
  // digits and the closing bracket make 17.
  ASSERT_EQ(label.size(), std::string("0.12.0 (12345678)").size());
  EXPECT_EQ(label.substr(0, 8), "0.12.0 (");
  EXPECT_EQ(label.back(), ')');
  // Position 8 is the first character after the opening bracket. The cast is needed because
  // isxdigit and isupper are undefined for negative values, which a plain char can have.
  for (char c : label.substr(8, 8))
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
}

}  // namespace
}  // namespace pelu::shell
