/*
 * Runs GoogleTest inside a live Qt event loop and gives the tests helpers to open windows,
 * evaluate JavaScript in their pages and read back what reached the application. main starts two
 * page servers, builds the runtime and enters the loop; the setup callback has by then queued the
 * test run on a timer. Tests therefore run on the main thread within the loop and wait by nesting
 * further loops. Calls from pages pass through handle_invoke into the shared Recorder, where tests
 * look them up. The result of the run becomes the application's exit code.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "bridge.h"
#include "page_server.h"
#include "pages.h"
#include "pelu/framework/qt/qt_runtime.h"
#include "pelu/test/temp_dir.h"
#include "qt_app.h"
#include "qt_cookies.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::test {

namespace {

// Set by the setup callback and moved out once the tests are done, so app() is usable only in
// between.
AppHandle g_app;
std::shared_ptr<qt::TestFaces> g_faces;
// Lets main tell a loop that ended after the tests from one that ended before them.
std::atomic<bool> g_tests_done{false};
// Both point at servers on main's stack and own nothing; they are valid only while the runtime
// block in main runs.
PageServer* g_origin_a = nullptr;
PageServer* g_origin_b = nullptr;
int g_next_call = 1;

const std::vector<std::string> kCommands = {"test_echo",   "test_value",   "test_fail",
                                            "test_record", "test_channel", "test_secret",
                                            "test_factory"};

std::mutex g_factory_mutex;  // guards g_factory
std::function<Channel(std::uint64_t)> g_factory;

std::vector<std::string> allow(std::initializer_list<const char*> commands) {
  std::vector<std::string> out;
  for (const char* c : commands) out.push_back(allow_permission(c));
  return out;
}

qt::QtWindow* qt_window(const std::string& label) {
  auto w = app()->get_window(label);
  return dynamic_cast<qt::QtWindow*>(w.get());
}

// Answers as a small application would; every call is recorded first.
bool handle_invoke(Invocation& inv) {
  recorder().add(Call{inv.command, inv.window_label, inv.page_url.str(), inv.args});
  if (inv.command == "test_echo") {
    inv.responder.resolve(inv.args);
  } else if (inv.command == "test_value") {
    Json value = Json::object();
    value["zeta"] = 1;
    // Holds what a careless encoder gets wrong: keys out of alphabetical order, mixed types,
    // U+2028 and a closing script tag inside a string.
    value["alpha"] =
        Json::array({1.5, "zwei", nullptr, true, Json{{"k", "\u00fc\u2028</script>"}}});
    inv.responder.resolve(value);
  } else if (inv.command == "test_fail") {
    inv.responder.reject(
        Json{{"code", "scheme_not_allowed"}, {"message", "scheme file is not allowed"}});
  } else if (inv.command == "test_factory") {
    std::lock_guard lock(g_factory_mutex);
    g_factory = inv.make_channel;
    inv.responder.resolve(nullptr);
  } else if (inv.command == "test_channel") {
    auto channel = inv.channel_arg("channel");
    auto count = inv.u32_arg("count");
    // Both arguments are checked before either is dereferenced; if both are bad, the channel's
    // error is the one reported.
    if (!channel || !count) {
      inv.responder.reject(Json(!channel ? channel.error() : count.error()));
      return true;
    }
    // The thread can run on after this handler has returned, so it captures copies of the channel
    // and the count and nothing from inv.
    std::thread sender([channel = *channel, n = *count] {
      for (std::uint32_t i = 0; i < n; ++i) recorder().count_sent(channel.send(Json{{"n", i}}));
    });
    recorder().set_channel(*channel, std::move(sender));
    inv.responder.resolve(nullptr);
  } else {
    // Reaching this is what the permission tests must rule out for refused calls.
    inv.responder.resolve(Json{{"reached", inv.command}});
  }
  return true;
}

AppConfig test_config() {
  AppConfig config;
  config.package = PackageInfo{"Pelu-Med Engine Test", "0.12.0", "engine tests", "pelu-engine-test",
                               "org.pelu.engine-test"};
  config.csp = kBaseCsp;
  // Reads config.csp, so the policy must be assigned before this line.
  config.assets = AssetStore(test_pages(), config.csp);
  config.commands = kCommands;
  config.default_window_icon_rgba = test_icon_rgba();
  // test_secret is declared in kCommands but granted to no window here, nor to the remote origin
  // in the setup callback.
  config.grants = {
      {"local-a", "local-a",
       allow({"test_echo", "test_value", "test_fail", "test_record", "test_channel",
              "test_factory"})},
      {"policy", "policy", allow({"test_record"})},
      {"policy-2", "policy-2", allow({"test_record"})},
  };
  return config;
}

AppDefinition test_definition() {
  AppDefinition d;
  ServiceSpec opener{ServiceSpec::Kind::Opener};
  opener.open_link = [](const AppHandle&, const Url& url) { recorder().add_link(url.str()); };
  d.services.push_back(opener);
  d.services.push_back({ServiceSpec::Kind::Dialogs});
  ServiceSpec window_state{ServiceSpec::Kind::WindowState};
  window_state.window_state_denylist = {"not-kept"};
  d.services.push_back(window_state);
  d.invoke_handler = handle_invoke;
  d.on_window_event = [](const AppHandle& a, WindowEvent& e) {
    // Recorded before the veto below, so a refused close request shows up in the records too.
    recorder().add(WindowEventRecord{e.kind, e.label, a->is_main_thread(), e.focused});
    if (e.kind == WindowEvent::Kind::CloseRequested && e.label == "keep-open") e.prevent->prevent();
  };
  d.menu = [](const AppHandle&) {
    using K = MenuItemSpec::Kind;
    return std::vector<MenuItemSpec>{
        {K::Submenu,
         "",
         "Ablage",
         true,
         false,
         "",
         {{K::Normal, "menu-reload", "Neu laden"},
          {K::Separator},
          {K::Check, "menu-dark", "Dunkel", true, true},
          {K::Normal, "menu-off", "Aus", false}}},
    };
  };
  d.on_menu_event = [](const AppHandle&, const MenuEvent& e) { recorder().add_menu_event(e.id); };
  d.setup = [](const AppHandle& a) -> std::expected<void, std::string> {
    g_app = a;
    Capability remote{
        "remote-a", {"remote"}, {origin_a("/*")}, allow({"test_echo", "test_value", "test_fail"})};
    // A failed grant returns before the timer is set, so no test gets queued.
    if (auto r = a->add_capability(remote); !r) return r;
    // The zero delay puts the tests off until the event loop runs; called directly, RUN_ALL_TESTS
    // would block setup from returning.
    QTimer::singleShot(0, [] {
      int result = RUN_ALL_TESTS();
      g_tests_done = true;
      // An empty thread in place of the last sender joins that sender first. The recorder is a
      // static object, and destroying a std::thread that is still joinable would terminate the
      // process.
      recorder().set_channel(Channel(), std::thread());
      // Takes the handle out of the global, so that the static variable does not hold on to the
      // application after the loop ends.
      AppHandle last = std::move(g_app);
      last->exit(result);
    });
    return {};
  };
  return d;
}

// Every test starts without windows: what a failed test left open goes.
class WindowCloser : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!app()) return;
    for (const auto& label : app()->window_labels()) close_window(label);
  }
};

}  // namespace

// ---- recorder --------------------------------------------------------------------

void Recorder::add(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void Recorder::add(WindowEventRecord event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<Call> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so a test can walk it while further calls are being
  // recorded.
  return calls_;
}

namespace {
// The records whose `field` equals `value`, in order.
template <class T, class Field, class Value>
std::vector<T> where(const std::vector<T>& records, Field field, const Value& value) {
  std::vector<T> out;
  for (const auto& r : records) {
    // `field` is a pointer to member, which lets one template filter calls by command and window
    // events by label.
    if (r.*field == value) out.push_back(r);
  }
  return out;
}
}  // namespace

std::vector<Call> Recorder::calls_of(const std::string& command) const {
  std::lock_guard lock(mutex_);
  return where(calls_, &Call::command, command);
}

std::vector<WindowEventRecord> Recorder::window_events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return where(events_, &WindowEventRecord::label, label);
}

void Recorder::set_channel(Channel channel, std::thread sender) {
  // Must come before the lock: join_sender takes the same non-recursive mutex. It also leaves
  // sender_ empty, since assigning to a joinable std::thread would terminate the process.
  join_sender();
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
  sender_ = std::move(sender);
  sent_ok_ = 0;
}

Channel Recorder::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

int Recorder::join_sender() {
  std::thread sender;
  {
    std::lock_guard lock(mutex_);
    sender = std::move(sender_);
  }
  // Joined without the lock, because the sender needs the mutex in count_sent and would otherwise
  // never finish. A second call finds no thread to join and just returns the count.
  if (sender.joinable()) sender.join();
  std::lock_guard lock(mutex_);
  return sent_ok_;
}

void Recorder::count_sent(bool ok) {
  std::lock_guard lock(mutex_);
  if (ok) ++sent_ok_;
}

void Recorder::add_link(std::string url) {
  std::lock_guard lock(mutex_);
  links_.push_back(std::move(url));
}

std::vector<std::string> Recorder::links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::vector<std::uint8_t> test_icon_rgba() {
  // 32 * 32 pixels of 4 bytes make 4096 bytes; each pixel gets the same opaque colour.
  std::vector<std::uint8_t> rgba(std::size_t{32} * 32 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200, rgba[i + 1] = 30, rgba[i + 2] = 90, rgba[i + 3] = 255;
  }
  return rgba;
}

void Recorder::add_menu_event(std::string id) {
  std::lock_guard lock(mutex_);
  menu_events_.push_back(std::move(id));
}

std::vector<std::string> Recorder::menu_events() const {
  std::lock_guard lock(mutex_);
  return menu_events_;
}

Recorder& recorder() {
  static Recorder r;
  return r;
}

const AppHandle& app() { return g_app; }
// Valid from enable_test_faces in main until the reset after the loop; outside that span the
// pointer is null.
qt::TestFaces& faces() { return *g_faces; }

std::function<Channel(std::uint64_t)> channel_factory() {
  // The handler may replace the function while another thread asks for it, so a copy is returned;
  // it is empty until a test_factory call was handled.
  std::lock_guard lock(g_factory_mutex);
  return g_factory;
}

std::uint16_t origin_a_port() { return g_origin_a->port(); }
std::uint16_t origin_b_port() { return g_origin_b->port(); }
// The path must bring its own leading slash. The two servers share the address and differ in port,
// which is enough to make two origins.
std::string origin_a(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(origin_a_port()) + path;
}
std::string origin_b(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(origin_b_port()) + path;
}
// Same server and port as origin_a, but the other host name makes it a different origin to the
// browser.
std::string named_origin_a(const std::string& path) {
  return "http://" + std::string(kNamedHost) + ":" + std::to_string(origin_a_port()) + path;
}

// ---- waiting on the event loop -----------------------------------------------------

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  // A condition that already holds returns at once, without processing any events.
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(2);
  // The condition is polled every 2 ms while the nested loop goes on delivering events, so page
  // loads and script answers still arrive during the wait.
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.quit();
  });
  tick.start();
  loop.exec();
  // Asked once more after the loop, so a condition that comes true right at the deadline still
  // counts. `done` must therefore stand being called repeatedly.
  return done();
}

std::optional<Json> js(const std::string& label, const std::string& expression) {
  qt::QtWindow* w = qt_window(label);
  if (!w || !w->page()) return std::nullopt;
  // Shared with the callback, which may still fire after the wait below has given up and this
  // function has returned.
  auto answer = std::make_shared<std::optional<QVariant>>();
  // The text is spliced in as an argument of JSON.stringify, so it must be one expression without
  // a semicolon. An exception in it becomes undefined, which lets callers poll for variables that
  // do not exist yet.
  const QString script =
      QString::fromStdString("(function () { try { return JSON.stringify(" + expression +
                             "); } catch (e) { return undefined; } })()");
  w->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
  // Shorter than kWait, so that one unanswered script does not use up the whole wait of wait_js.
  if (!spin_until([&] { return answer->has_value(); }, 5s)) return std::nullopt;
  const QVariant& v = **answer;
  if (!v.isValid() || v.isNull()) return Json(nullptr);
  // With exceptions turned off, bad JSON comes back as a discarded value, checked below.
  Json parsed = Json::parse(v.toString().toStdString(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> wait_js(const std::string& label, const std::string& expression) {
  std::optional<Json> last;
  bool got = spin_until(
      [&] {
        // The expression is evaluated afresh at each poll, so it should have no side effects.
        last = js(label, expression);
        return last && !last->is_null();
      },
      kWait);
  if (!got) return std::nullopt;
  return last;
}

bool wait_loaded(const std::string& label, const std::string& url) {
  // The address is compared as well, because the previous document may still be complete when a
  // navigation starts. It must match location.href exactly, including the slash after a bare host.
  const std::string expr =
      "document.readyState === 'complete' && location.href === " + Json(url).dump() +
      " ? true : null";
  return wait_js(label, expr).has_value();
}

namespace {

// A window of the tests' usual size with the label as its title.
WindowSpec spec_of(const std::string& label, std::variant<WindowSpec::LocalPage, Url> content) {
  WindowSpec spec;
  spec.label = label;
  spec.title = label;
  spec.content = std::move(content);
  spec.inner_size = {640, 480};
  return spec;
}

}  // namespace

WindowPtr open_local(const std::string& label, const std::string& page) {
  return open_spec(spec_of(label, WindowSpec::LocalPage{page}));
}

WindowPtr open_remote(const std::string& label, const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) {
    ADD_FAILURE() << "bad URL " << url;
    return nullptr;
  }
  return open_spec(spec_of(label, *parsed));
}

WindowPtr open_spec(WindowSpec spec) {
  // Label and address are taken now, as the spec is moved away into build_window.
  const std::string label = spec.label;
  std::string url;
  if (auto* local = std::get_if<WindowSpec::LocalPage>(&spec.content))
    url = "pelu://localhost/" + local->path;
  else
    url = std::get<Url>(spec.content).str();
  auto built = app()->build_window(std::move(spec));
  if (!built) {
    ADD_FAILURE() << "window " << label << ": " << built.error();
    return nullptr;
  }
  // On a failed load the window stays open here; WindowCloser removes it when the test ends.
  if (!wait_loaded(label, url)) {
    ADD_FAILURE() << "window " << label << " did not load " << url;
    return nullptr;
  }
  return *built;
}

void close_window(const std::string& label) {
  if (auto w = app()->get_window(label)) (void)w->destroy();
  // Tests run inside the event loop, where an object given to deleteLater would normally wait
  // until control returns to that loop. This carries out such deletions now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::optional<Json> invoke_from_page(const std::string& label, const std::string& command,
                                     const std::string& args_js) {
  // A fresh slot per call, such as window.__call1 and then window.__call2, keeps a late answer
  // from being taken for that of a later call.
  const std::string slot = "window.__call" + std::to_string(g_next_call++);
  // The script returns true at once and the promise fills the slot later. The outcome is wrapped
  // in an object, so even a null result makes the slot non-null and ends the polling. args_js is
  // inserted as JavaScript source, not as a string.
  const std::string start =
      "(function () { " + slot + " = undefined; __PELU_IPC__.invoke(" + Json(command).dump() +
      ", " + args_js + ").then(function (v) { " + slot +
      " = { ok: true, value: v === undefined ? null : v }; }, "
      "function (e) { " +
      slot + " = { ok: false, error: e === undefined ? null : e }; }); return true; })()";
  auto started = js(label, start);
  // If the invoke call throws, for instance because the page has no __PELU_IPC__, js gives null
  // and this returns without the long wait.
  if (!started || *started != Json(true)) return std::nullopt;
  return wait_js(label, slot);
}

}  // namespace pelu::fw::test

// NOLINTNEXTLINE(bugprone-exception-escape): an exception ends the test run, as a failure should
int main(int argc, char** argv) {
  using namespace pelu::fw;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest does it before each run) needs no engine.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  ::testing::UnitTest::GetInstance()->listeners().Append(new test::WindowCloser);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The profile and the settings of the test application live in a folder of
  // their own, removed at the end.
  pelu::test::TempDir folder("pelu-engine-test");
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  // Pages of a host name (not an address), as cookies of real servers are: the
  // engine's flags come after --webEngineArgs, one argument each.
  std::vector<std::string> arguments(argv, argv + argc);
  arguments.push_back("--webEngineArgs");
  arguments.push_back(std::string("--host-resolver-rules=MAP ") + test::kNamedHost + " 127.0.0.1");
  // A fake microphone behind getUserMedia.
  arguments.push_back("--use-fake-device-for-media-stream");
  std::vector<char*> engine_argv;
  engine_argv.reserve(arguments.size() + 1);
  // These pointers refer into the strings of `arguments`, which must not change or grow from here
  // on.
  for (auto& a : arguments) engine_argv.push_back(a.data());
  engine_argv.push_back(nullptr);
  int engine_argc = static_cast<int>(arguments.size());
  int code = 1;
  {
    // Declared before the runtime and so destroyed after it: pages keep their servers while the
    // engine shuts down.
    test::PageServer origin_a;
    test::PageServer origin_b;
    test::g_origin_a = &origin_a;
    test::g_origin_b = &origin_b;
    qt::QtRuntime runtime(engine_argc, engine_argv.data());
    test::g_faces = runtime.enable_test_faces({.open_nothing = true});
    if (auto built = runtime.build(test::test_definition(), test::test_config()); !built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      return 2;
    }
    code = runtime.run([](const AppHandle&, RunEvent& e) {
      // Closing the last window is no reason to end the tests, also not when the
      // last test closed it: only the exit with the tests' result ends them.
      if (e.kind == RunEvent::Kind::ExitRequested && !e.code) e.prevent->prevent();
    });
    // Releases the faces while the runtime still exists.
    test::g_faces.reset();
    // Without this check, a loop that ended early with code 0 would pass for a successful run.
    if (!test::g_tests_done) {
      std::fprintf(stderr, "the event loop ended before the tests did\n");
      code = 1;
    }
  }
  return code;
}
