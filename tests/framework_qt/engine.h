#pragma once
// The engine tests' application: one real Qt runtime per process (offscreen), a
// recording invoke handler, and bounded waits on the event loop.
//
// Thread: everything here is used on the main thread, where the tests run inside
// the event loop, except the Recorder, which the invoke handler and worker threads
// share.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelu/base/json.h"
#include "pelu/framework/app.h"
#include "pelu/framework/ipc.h"
#include "pelu/framework/qt/test_faces.h"

namespace pelu::fw::test {

using namespace std::chrono_literals;

// Every bounded wait of the tests; a scenario that takes longer has failed.
inline constexpr std::chrono::milliseconds kWait = 15s;

// What reached the application's side: invocations and window events.
struct Call {
  std::string command;
  std::string window;
  std::string url;
  Json args;
};

struct WindowEventRecord {
  WindowEvent::Kind kind;
  std::string label;
  bool on_main_thread = false;
  bool focused = false;  // Focused: gained or lost
};

// Thread-safe.
class Recorder {
 public:
  void add(Call call);
  void add(WindowEventRecord event);
  std::vector<Call> calls() const;
  std::vector<Call> calls_of(const std::string& command) const;
  std::vector<WindowEventRecord> window_events(const std::string& label) const;

  // The last channel a test_channel call asked for, and its sender thread.
  void set_channel(Channel channel, std::thread sender);
  Channel channel() const;
  // The ids of the menu events, in order.
  void add_menu_event(std::string id);
  std::vector<std::string> menu_events() const;

  // Joins the sender thread; the number of sends that reported success.
  int join_sender();
  void count_sent(bool ok);
  // Links that the opener's page script handed over.
  void add_link(std::string url);
  std::vector<std::string> links() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<Call> calls_;
  std::vector<WindowEventRecord> events_;
  std::vector<std::string> menu_events_;
  Channel channel_;
  std::thread sender_;
  int sent_ok_ = 0;
  std::vector<std::string> links_;
};

Recorder& recorder();
const AppHandle& app();
// The runtime's test faces (URLs are only recorded, never opened). The window
// labelled "main" gets the test application's menu.
qt::TestFaces& faces();
// The channel maker of the last test_factory call (callable from any thread).
std::function<Channel(std::uint64_t)> channel_factory();

// The ports of the two loopback page servers (two origins).
std::uint16_t origin_a_port();
std::uint16_t origin_b_port();
std::string origin_a(const std::string& path);
std::string origin_b(const std::string& path);
// Origin a's server under a host name that the engine resolves to 127.0.0.1.
inline constexpr const char* kNamedHost = "pages.pelu.test";
std::string named_origin_a(const std::string& path);

// The window icon of the test application (32 x 32 RGBA).
std::vector<std::uint8_t> test_icon_rgba();
// The file where the dialog service writes what it would show (one JSON a line).

// Processes events until `done` holds or the wait ends; true when it holds.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait = kWait);

// Opens a window on a local page key ("ipc.html") or an external URL and waits
// until its document has loaded. The title is the label.
WindowPtr open_local(const std::string& label, const std::string& page);
WindowPtr open_remote(const std::string& label, const std::string& url);
// Builds the window and waits until its content has loaded.
WindowPtr open_spec(WindowSpec spec);
// Destroys the window if it exists and lets the engine delete it.
void close_window(const std::string& label);

// Evaluates an expression in the window's page and returns its value as JSON
// (undefined is null); none when the page gave no answer in time.
std::optional<Json> js(const std::string& label, const std::string& expression);
// Polls the expression until it is neither null nor undefined.
std::optional<Json> wait_js(const std::string& label, const std::string& expression);
// Waits until the page at `url` has finished loading in the window.
bool wait_loaded(const std::string& label, const std::string& url);

// Calls __PELU_IPC__.invoke(command, args) from the page and waits for the
// outcome: {"ok": true, "value": …} or {"ok": false, "error": …}.
std::optional<Json> invoke_from_page(const std::string& label, const std::string& command,
                                     const std::string& args_js = "{}");

}  // namespace pelu::fw::test
