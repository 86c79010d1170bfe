/*
 * Shows a small panel when a call is detected and handles the user's answer. open_call_prompt
 * replaces an older panel, remembers the calling app in CallWatch, builds the window and starts a
 * timer thread that closes it later. desktop_call_prompt takes the remembered app back, closes the
 * panel and, depending on the action, shows the main window and sends its page a record event. A
 * generation counter in CallWatch keeps the timer of an older panel from closing a newer one.
 */
#include "pelu/shell/calls/call_prompt.h"

#include <system_error>
#include <thread>

#include "pelu/base/json.h"
#include "pelu/log/log.h"
#include "pelu/shell/app/run.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/calls/call_watch_loop.h"
#include "pelu/shell/glass/glass.h"
#include "pelu/shell/main_window/main_window.h"
#include "pelu/shell/server/server.h"

namespace pelu::shell {

namespace {

constexpr const char* kTarget = "pelu_med_desktop_lib::call_watch";

using audio_capture::AppKind;

// Relies on the numeric order of AppKind: values up to Webex count as recordable, so a new
// enumerator's place in the enum decides its result here.
bool is_recordable(std::uint8_t app) { return app <= static_cast<std::uint8_t>(AppKind::Webex); }

// Maps the page's text to a fixed set of words, so that only these reach the log.
const char* answer_name(const std::string& action) {
  if (action == "open") return "open";
  if (action == "record") return "record";
  if (action == "dismiss") return "dismiss";
  return "unknown";
}

void default_wait(std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }

// Tells the main page that the user wants to record the call, when the page is
// the server's own.
void signal_record_call(fw::App& app, std::uint8_t current) {
  if (!is_recordable(current)) {
    log::warn(kTarget, "record call: no recordable app behind the panel");
    return;
  }
  fw::WindowPtr main = app.get_window(kMainLabel);
  if (!main) return;
  auto server = app.try_state<ActiveServer>();
  auto page = main->url();
  if (!server || !page || !same_origin(*page, server->server_url)) {
    log::info(kTarget, "record call: page not on the server origin, opened only");
    return;
  }
  // The range check at the top has to come first, because the name is dereferenced below without a
  // test.
  auto name = audio_capture::app_kind_name(static_cast<AppKind>(current));
  if (auto r = main->eval(record_call_script(*name)); !r) {
    log::warn(kTarget, "record call: could not signal the page: {}", r.error());
  }
}

}  // namespace

// Works in logical units, so the monitor's physical values are divided by its scale. A monitor at
// x 0 that is 3840 wide with scale 2 has its right edge at 1920; the panel's width and the right
// inset are then taken off.
std::optional<fw::Position> call_prompt_position(const std::optional<fw::Monitor>& primary) {
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones.
  if (!primary || !(primary->scale_factor > 0)) return std::nullopt;
  const double scale = primary->scale_factor;
  return fw::Position{(primary->position.x + primary->size.width) / scale - kCallPromptSize.width -
                          kCallPromptRightInset,
                      primary->position.y / scale + kCallPromptTopInset};
}

fw::WindowSpec call_prompt_spec(AppKind kind, const std::optional<fw::Monitor>& primary) {
  fw::WindowSpec spec;
  spec.label = kCallPromptLabel;
  spec.content = fw::WindowSpec::LocalPage{
      "call-prompt.html?app=" + std::string(audio_capture::app_kind_name(kind).value_or(""))};
  spec.title = "Pelu-Med";
  spec.inner_size = kCallPromptSize;
  spec.position = call_prompt_position(primary);
  spec.resizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  // The user's current application keeps the keyboard and stays active.
  spec.focused = false;
  spec.visible_on_all_workspaces = true;
  spec.shadow = true;
  return spec;
}

void close_call_prompt(fw::App& app) {
  if (fw::WindowPtr panel = app.get_window(kCallPromptLabel)) (void)panel->close();
}

void open_call_prompt(const fw::AppHandle& app, AppKind kind) {
  auto watch = app->try_state<CallWatch>();
  if (!watch) return;
  // The old panel goes first, since both use the same label.
  close_call_prompt(*app);
  watch->set_current_app(static_cast<std::uint8_t>(kind));
  // fetch_add returns the old count, so adding one gives this panel its own number: a counter at 4
  // becomes 5, and this panel is 5.
  const std::uint64_t generation = watch->prompt_generation.fetch_add(1) + 1;

  auto built = app->build_window(glass_builder(call_prompt_spec(kind, app->primary_monitor())));
  if (!built) {
    log::warn(kTarget, "call prompt panel: {}", built.error());
    return;
  }
  apply_glass(app, *built, kCallPromptCornerRadius);

  std::function<void(std::chrono::seconds)> wait = default_wait;
  if (auto services = app->try_state<CallWatchServices>(); services && services->autoclose_wait) {
    wait = services->autoclose_wait;
  }
  try {
    // The thread holds the application weakly, so a waiting timer does not keep it alive.
    std::thread([weak = std::weak_ptr<fw::App>(app), generation, wait = std::move(wait)] {
      call_prompt_autoclose(weak, generation, wait);
    }).detach();
  } catch (const std::system_error&) {
    // The panel then stays until it is answered or its call ends.
    log::warn(kTarget, "call prompt panel: could not start its auto-close");
  }
}

void call_prompt_autoclose(const std::weak_ptr<fw::App>& weak, std::uint64_t generation,
                           const std::function<void(std::chrono::seconds)>& wait) {
  wait(kCallPromptAutoclose);
  auto app = weak.lock();
  if (!app) return;
  auto watch = app->try_state<CallWatch>();
  // If panel 5 was replaced by panel 6 during the wait, the counter reads 6 and timer 5 leaves the
  // window alone. A panel already answered leaves the counter as it was, and the close then finds
  // no window.
  if (watch && watch->prompt_generation.load() == generation) close_call_prompt(*app);
}

void desktop_call_prompt(const fw::AppHandle& app, const std::string& action) {
  auto watch = app->try_state<CallWatch>();
  // Without a CallWatch the answer is still handled, but kNoApp stands in for the app.
  const std::uint8_t current = watch ? watch->take_current_app() : CallWatch::kNoApp;
  close_call_prompt(*app);
  if (action == "open" || action == "record") show_main_window(app);
  if (action == "record") signal_record_call(*app, current);
  log::info(kTarget, "call prompt answered: action={}", answer_name(action));
}

// Dumping both texts as JSON makes them quoted and escaped string literals, so a quote in a name
// cannot end the literal early.
std::string record_call_script(std::string_view app_name) {
  return "window.dispatchEvent(new CustomEvent(" + Json(kRecordCallEvent).dump() +
         ", { detail: { app: " + Json(std::string(app_name)).dump() + " } }));";
}

}  // namespace pelu::shell
