#include "pelu/shell/dictation/panels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pelu/shell/dictation/dictation_desktop.h"
#include "pelu/shell/tray_menus/window_events.h"

namespace pelu::shell {

namespace {

// A coordinate within the signed 32-bit range, cut to a whole number; not a
// number gives 0.
double clamp_coordinate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return std::trunc(std::clamp(v, lo, hi));
}

std::string hook_call(const char* function, const std::string& json) {
  return std::string("window.") + function + " && window." + function + "(" + json + ")";
}

}  // namespace

void place_panel(fw::App& app, fw::Window& window, double width, double height, double margin) {
  std::optional<fw::Monitor> monitor;
  if (auto pointer = app.cursor_position()) monitor = app.monitor_from_point(*pointer);
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return;
  const double s = monitor->scale_factor;
  const double left = monitor->position.x + (monitor->size.width - width * s) / 2;
  const double top = monitor->position.y + monitor->size.height - height * s - margin * s;
  (void)window.set_position({clamp_coordinate(left), clamp_coordinate(top)});
}

void update_indicator(fw::App& app, const std::string& indicator_json, double width) {
  fw::WindowPtr window = app.get_window(kDictationIndicatorLabel);
  if (!window) return;
  (void)window->eval(hook_call("setIndicator", indicator_json));
  auto visible = window->is_visible();
  if (visible && *visible) {
    if (auto frame = window->frame()) {
      const double difference = width - frame->size.width;
      if (std::abs(difference) >= 1) {
        // Same height and bottom edge; the left edge moves by half the
        // difference, so that the centre stays.
        fw::Frame next = *frame;
        next.size.width = width;
        next.position.x = frame->position.x - difference / 2;
        const DictationDesktop desktop = dictation_desktop(app);
        if (desktop.workspace && desktop.workspace->accessibilityDisplayShouldReduceMotion()) {
          (void)window->set_frame(next);
        } else {
          (void)window->animate_frame(next);
        }
      }
    }
  } else {
    (void)window->set_size({width, kIndicatorHeight});
    place_panel(app, *window, width, kIndicatorHeight, kIndicatorMargin);
  }
  (void)window->order_front_regardless();
}

void show_answer(fw::App& app, const std::string& answer_json) {
  fw::WindowPtr window = app.get_window(kDictationAnswerLabel);
  if (!window) return;
  (void)window->eval(hook_call("setAnswer", answer_json));
  place_panel(app, *window, kAnswerWidth, kAnswerHeight, kAnswerMargin);
  (void)window->order_front_regardless();
}

void hide_indicator_on_main(fw::App& app) {
  if (fw::WindowPtr window = app.get_window(kDictationIndicatorLabel)) (void)window->order_out();
}

void hide_answer_on_main(fw::App& app) {
  fw::WindowPtr window = app.get_window(kDictationAnswerLabel);
  if (!window) return;
  (void)window->order_out();
  (void)window->eval("window.setAnswer && window.setAnswer(null)");
}

void hide_indicator(const fw::AppHandle& app) {
  app->post_to_window(kDictationIndicatorLabel,
                      [](fw::App& a, fw::Window&) { hide_indicator_on_main(a); });
}

void hide_answer(const fw::AppHandle& app) {
  app->post_to_window(kDictationAnswerLabel,
                      [](fw::App& a, fw::Window&) { hide_answer_on_main(a); });
}

}  // namespace pelu::shell
