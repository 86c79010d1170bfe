// The call prompt panel: its window, its generations, its auto-close and the
// page's answer.
#include "pelu/shell/calls/call_prompt.h"

#include <gtest/gtest.h>

#include "calls_fixture.h"
#include "pelu/log/log.h"
#include "pelu/shell/commands/commands.h"
#include "pelu/shell/glass/glass.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {
namespace {

using audio_capture::AppKind;
using testing::Gate;
using testing::InputApps;

// Log lines are looked up by target and text together, so the same text under another target would
// not count.
constexpr const char* kTarget = "pelu_med_desktop_lib::call_watch";

// Position and size are in physical pixels. The scale factor turns them into the logical units in
// which the panel is placed.
fw::Monitor monitor(double x, double y, double w, double h, double scale) {
  fw::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.scale_factor = scale;
  return m;
}

TEST(CallPromptPosition, TopRightOfThePrimaryMonitorAtItsInsets) {
  struct Row {
    fw::Monitor monitor;
    fw::Position expect;
  };
  // The place is worked out in logical units: x is left edge plus width, less the panel's 440 and
  // an inset of 16; y is the top plus 40. For the first row 2880 / 2 = 1440, and 1440 - 440 - 16 =
  // 984. For the last row 3840 / 1.5 = 2560 gives 2104, and the top 300 / 1.5 = 200 gives 240.
  const Row rows[] = {
      {monitor(0, 0, 2880, 1800, 2), {984, 40}},        // 1440 x 900 logical at scale 2
      {monitor(0, 0, 1280, 1024, 1), {824, 40}},        // the test display
      {monitor(2560, 0, 1920, 1080, 1), {4024, 40}},    // a primary monitor right of another
      {monitor(0, 300, 3840, 2160, 1.5), {2104, 240}},  // fractional scale, lower top
  };
  for (const Row& r : rows) {
    auto p = call_prompt_position(r.monitor);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, r.expect) << r.monitor.size.width << "x" << r.monitor.size.height;
  }
  EXPECT_FALSE(call_prompt_position(std::nullopt));
  // A scale of zero cannot be divided by, so it gives no position, just as a missing monitor does.
  EXPECT_FALSE(call_prompt_position(monitor(0, 0, 100, 100, 0)));
}

TEST(CallPromptSpec, IsTheFloatingPanelThatTakesNoFocus) {
  // The panel is described in two steps: call_prompt_spec says what is special about it, and
  // glass_builder turns that into the window spec checked here.
  auto spec = glass_builder(call_prompt_spec(AppKind::Zoom, monitor(0, 0, 2880, 1800, 2)));
  EXPECT_EQ(spec.label, "call-prompt");
  // The application travels to the page in the query of its address.
  EXPECT_EQ(std::get<fw::WindowSpec::LocalPage>(spec.content).path, "call-prompt.html?app=zoom");
  EXPECT_EQ(spec.title, "Pelu-Med");
  EXPECT_EQ(spec.inner_size, (fw::Size{440, 112}));
  EXPECT_EQ(spec.position, (fw::Position{984, 40}));
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top);
  // The panel appears during a call, so it must not take the keyboard from the window in use.
  EXPECT_FALSE(spec.focused);
  EXPECT_TRUE(spec.visible_on_all_workspaces);
  EXPECT_TRUE(spec.shadow);
  EXPECT_TRUE(spec.transparent);
  EXPECT_EQ(spec.initialization_scripts,
            std::vector<std::string>{"window.__PELU_GLASS__ = 'glass';"});
  EXPECT_FALSE(call_prompt_spec(AppKind::Teams, std::nullopt).position) << "left to the framework";
}

// The order of the members matters: the application is built from the input and the gate, and the
// watch is then taken from the application. The log capture comes last of these, so it does not
// see what building them logs.
struct CallPrompt : ::testing::Test {
  std::shared_ptr<InputApps> input = std::make_shared<InputApps>();
  std::shared_ptr<Gate> autoclose = std::make_shared<Gate>();
  std::shared_ptr<fw::mock::MockApp> app = testing::call_watch_app(input, autoclose);
  std::shared_ptr<CallWatch> watch = app->try_state<CallWatch>();
  log::Capture logs;
  const Url server = *Url::parse("https://praxis.example/");
  const Url auth = *Url::parse("https://auth.praxis.example/");

  void SetUp() override {
    // The answer to a prompt compares the main page with this server's origin, so the state has to
    // be there before a command runs.
    app->manage(std::make_shared<ActiveServer>(ActiveServer{server, auth, ServerSource::Stored}));
  }
  // The auto-close threads of the panels stay parked: they hold the application
  // weakly and never touch it.

  std::shared_ptr<fw::mock::MockWindow> panel() { return app->window(kCallPromptLabel); }
  // Builds a bare main window at the given page without running the setup, so that a test can
  // choose whether the page is on the server's origin.
  std::shared_ptr<fw::mock::MockWindow> main_window(const Url& page) {
    fw::WindowSpec spec;
    spec.label = "main";
    spec.content = page;
    EXPECT_TRUE(app->build_window(spec));
    return app->window("main");
  }
  void open(AppKind kind) {
    // Opening puts work in the application's queue. Without run_pending the panel would not exist
    // yet when the test looks for it.
    open_call_prompt(app, kind);
    app->run_pending();
  }
  std::vector<std::string> main_ops_after(const std::shared_ptr<fw::mock::MockWindow>& w,
                                          std::size_t from) {
    auto ops = w->operations();
    // The start is capped at the size of the list, so the iterator cannot pass the end if fewer
    // operations are recorded than expected.
    return {ops.begin() + static_cast<std::ptrdiff_t>(std::min(from, ops.size())), ops.end()};
  }
};

TEST_F(CallPrompt, OpensAtThePartsPlaceWithTheGlassLookAndItsOwnAutoClose) {
  open(AppKind::Zoom);
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->spec().position, (fw::Position{984, 40}));
  EXPECT_EQ(watch->current_app(), static_cast<std::uint8_t>(AppKind::Zoom));
  EXPECT_EQ(watch->prompt_generation.load(), 1u);
  // Returns once the panel's auto-close thread is waiting at the gate, which shows that opening
  // the panel started it.
  autoclose->wait_for_waiters(1);
}

TEST_F(CallPrompt, ANewerPanelClosesTheOlderAndOutlivesItsAutoClose) {
  open(AppKind::Teams);
  // Keeps a pointer to the first panel, because the label leads to the newer one after the second
  // open.
  auto teams = panel();
  ASSERT_TRUE(teams);
  open(AppKind::Zoom);
  auto zoom = panel();
  ASSERT_TRUE(zoom);
  EXPECT_TRUE(teams->destroyed());
  EXPECT_EQ(watch->prompt_generation.load(), 2u);
  EXPECT_EQ(watch->current_app(), static_cast<std::uint8_t>(AppKind::Zoom));

  // Replaces the wait, so the auto-close runs at once on the test's own thread.
  auto no_wait = [](std::chrono::seconds) {};
  // The auto-close carries the generation of its own panel. 1 is no longer the current generation
  // 2, so it closes nothing; the call with 2 below matches and closes the panel.
  call_prompt_autoclose(app, 1, no_wait);
  EXPECT_FALSE(zoom->destroyed()) << "the first panel's auto-close finds a newer generation";
  call_prompt_autoclose(app, 2, no_wait);
  EXPECT_TRUE(zoom->destroyed());
  EXPECT_EQ(watch->current_app(), static_cast<std::uint8_t>(AppKind::Zoom))
      << "the auto-close keeps current_app";
}

TEST_F(CallPrompt, TheAutoCloseWaitsFortyFiveSecondsAndHoldsTheApplicationWeakly) {
  std::chrono::seconds waited{0};
  std::weak_ptr<fw::App> weak = app;
  open(AppKind::Webex);
  // The wait function stores the time it is asked for instead of sleeping, so the 45 seconds are
  // checked without passing.
  call_prompt_autoclose(weak, 1, [&](std::chrono::seconds s) { waited = s; });
  EXPECT_EQ(waited, std::chrono::seconds(45));
  EXPECT_FALSE(panel());

  std::weak_ptr<fw::App> gone;
  call_prompt_autoclose(gone, 1, [](std::chrono::seconds) {});  // nothing to close, no crash
}

TEST_F(CallPrompt, ABuildFailureIsLoggedAndKeepsTheNewGeneration) {
  app->fail_next_build_window("the window could not be made");
  open(AppKind::Teams);
  EXPECT_FALSE(panel());
  EXPECT_TRUE(logs.contains(kTarget, "call prompt panel: the window could not be made"));
  // The generation and the application are set before the window is built, and a failed build does
  // not take them back.
  EXPECT_EQ(watch->prompt_generation.load(), 1u);
  EXPECT_EQ(watch->current_app(), static_cast<std::uint8_t>(AppKind::Teams));
}

TEST_F(CallPrompt, CloseIsHandledWhenNoPanelExists) {
  // With no panel open this must simply return.
  close_call_prompt(*app);
  open(AppKind::Teams);
  // The mock refuses the next close, so the panel is still there afterwards; what counts is that
  // the call returns normally.
  panel()->fail_next("close", "window destroyed");
  close_call_prompt(*app);  // a failed close is ignored
  EXPECT_TRUE(panel());
}

// One answer from the page and what must follow. event_app is the name sent to the main page, or
// nothing when no event may be sent. logged is the action as the log has it, which can differ from
// the one received.
struct Answer {
  const char* action;
  AppKind behind;
  bool page_on_server;
  bool main_forward;
  std::optional<std::string> event_app;
  const char* logged;
  const char* extra_log;  // "" for none
};

class CallPromptAnswer : public CallPrompt, public ::testing::WithParamInterface<Answer> {};

TEST_P(CallPromptAnswer, ClosesThePanelAndDoesWhatTheActionSays) {
  const Answer& a = GetParam();
  auto main =
      main_window(a.page_on_server ? *Url::parse("https://praxis.example/akten/42")
                                   : *Url::parse("https://auth.praxis.example/realms/pelu/login"));
  open(a.behind);
  ASSERT_TRUE(panel());
  auto prompt = panel();
  // Counted after the panel has opened, so that just the operations caused by the answer are
  // looked at.
  const std::size_t before = main->operations().size();
  desktop_call_prompt(app, a.action);
  EXPECT_TRUE(prompt->destroyed());
  // Answering takes the application out of the watch, unlike the auto-close, which leaves it in
  // place.
  EXPECT_EQ(watch->current_app(), CallWatch::kNoApp);
  auto ops = main_ops_after(main, before);
  // Focus is the sign that the main window was brought forward.
  const bool forward = std::find(ops.begin(), ops.end(), "set_focus") != ops.end();
  EXPECT_EQ(forward, a.main_forward);
  if (a.event_app) {
    ASSERT_EQ(main->scripts().size(), 1u);
    EXPECT_EQ(main->scripts()[0],
              "window.dispatchEvent(new CustomEvent(\"pelu-desktop:record-call\", "
              "{ detail: { app: \"" +
                  *a.event_app + "\" } }));");
  } else {
    EXPECT_TRUE(main->scripts().empty());
  }
  EXPECT_TRUE(logs.contains(kTarget, std::string("call prompt answered: action=") + a.logged));
  // Tests the first character, so an empty text skips the check.
  if (*a.extra_log) {
    EXPECT_TRUE(logs.contains(kTarget, a.extra_log)) << a.extra_log;
  }
}

// Record and open bring the main window forward; dismiss and unknown actions just close the panel.
// Recording also needs a page on the server's origin and a recordable application, and without
// either the window still comes forward but no event is sent. Actions are compared with their
// case, so "Record" is unknown. The unknown text itself is not logged.
INSTANTIATE_TEST_SUITE_P(
    Actions, CallPromptAnswer,
    ::testing::Values(Answer{"record", AppKind::Teams, true, true, "teams", "record", ""},
                      Answer{"record", AppKind::Webex, true, true, "webex", "record", ""},
                      Answer{"record", AppKind::Zoom, false, true, std::nullopt, "record",
                             "record call: page not on the server origin, opened only"},
                      Answer{"record", AppKind::Chrome, true, true, std::nullopt, "record",
                             "record call: no recordable app behind the panel"},
                      Answer{"open", AppKind::Zoom, true, true, std::nullopt, "open", ""},
                      Answer{"dismiss", AppKind::Zoom, true, false, std::nullopt, "dismiss", ""},
                      Answer{"Record", AppKind::Zoom, true, false, std::nullopt, "unknown", ""},
                      Answer{"", AppKind::Teams, true, false, std::nullopt, "unknown", ""}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

TEST_F(CallPrompt, RecordWithoutAnApplicationBehindThePanelSignalsNothing) {
  auto main = main_window(server);
  open(AppKind::Teams);
  // The auto-close removes the panel but keeps the application. It has to be taken from the watch
  // as well to reach the state in which an answer finds none.
  call_prompt_autoclose(app, 1, [](std::chrono::seconds) {});
  (void)watch->take_current_app();  // an earlier answer took it
  desktop_call_prompt(app, "record");
  EXPECT_TRUE(main->scripts().empty());
  EXPECT_TRUE(logs.contains(kTarget, "record call: no recordable app behind the panel"));
}

TEST_F(CallPrompt, RecordWithoutAMainWindowOnlyCloses) {
  open(AppKind::Teams);
  // There is nothing to bring forward or to signal, yet the panel still closes and the answer is
  // still logged.
  desktop_call_prompt(app, "record");
  EXPECT_FALSE(panel());
  EXPECT_TRUE(logs.contains(kTarget, "call prompt answered: action=record"));
}

TEST_F(CallPrompt, AFailedSignalIsLoggedAndTheAnswerStillSucceeds) {
  auto main = main_window(server);
  open(AppKind::Zoom);
  // The script fails to run although the window exists. The page then gets no signal, and the log
  // is where this shows.
  main->fail_next("eval", "window destroyed");
  desktop_call_prompt(app, "record");
  EXPECT_TRUE(logs.contains(kTarget, "record call: could not signal the page: window destroyed"));
}

TEST_F(CallPrompt, AMainPageOnAnotherPortOfTheServerHostOpensOnly) {
  // An origin includes the port: the server's address means 443 and this page is on 8443, so the
  // equal host name is not enough.
  auto main = main_window(*Url::parse("https://praxis.example:8443/"));
  open(AppKind::Zoom);
  desktop_call_prompt(app, "record");
  EXPECT_TRUE(main->scripts().empty());
  EXPECT_TRUE(logs.contains(kTarget, "record call: page not on the server origin, opened only"));
}

TEST_F(CallPrompt, TheDispatcherRunsTheCommandAndRefusesAMissingAction) {
  open(AppKind::Zoom);
  bool answered = false, ok = false;
  Json value;
  auto inv =
      app->invocation("desktop_call_prompt", Json::object(), "call-prompt", [&](bool o, Json v) {
        answered = true;
        ok = o;
        value = std::move(v);
      });
  // True here means that the handler knew the command and took the call, not that the command
  // succeeded; ok is false although this holds.
  ASSERT_TRUE(invoke_handler(inv));
  EXPECT_TRUE(answered);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(panel()) << "the body did not run";

  // The panel from above is still open, so this call shows the full path: the action is read, the
  // command runs and the panel closes.
  auto good = app->invocation("desktop_call_prompt", Json{{"action", "dismiss"}}, "call-prompt",
                              [&](bool o, Json v) {
                                ok = o;
                                value = std::move(v);
                              });
  ASSERT_TRUE(invoke_handler(good));
  // The refused call left ok at false, so true can only come from this second call.
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  EXPECT_FALSE(panel());
}

TEST(RecordCallScript, QuotesTheEventAndTheApplicationAsJsonStrings) {
  // The text is compared whole because the page receives it as code: the event name and the
  // application must each stand in quotation marks.
  EXPECT_EQ(record_call_script("zoom"),
            "window.dispatchEvent(new CustomEvent(\"pelu-desktop:record-call\", { detail: { app: "
            "\"zoom\" } }));");
}

}  // namespace
}  // namespace pelu::shell
