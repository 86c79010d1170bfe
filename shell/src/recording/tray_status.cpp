#include "pelu/shell/recording/tray_status.h"

#include "pelu/log/log.h"

namespace pelu::shell {

namespace {
constexpr std::string_view kTarget = "pelu_med_desktop_lib::tray";
}  // namespace

void apply_tray_status(fw::App& app, bool capturing) {
  auto tray = app.tray(kTrayIconId);
  if (!tray) return;
  auto title = capturing ? std::optional<std::string>(kTrayCapturingTitle) : std::nullopt;
  if (auto r = tray->set_title(title); !r) log::warn(kTarget, "tray title: {}", r.error());
  if (auto r = tray->set_tooltip(capturing ? kTrayCapturingTooltip : kTrayIdleTooltip); !r) {
    log::warn(kTarget, "tray tooltip: {}", r.error());
  }
}

void update_tray_status(const std::weak_ptr<fw::App>& app,
                        const std::shared_ptr<TrayStatusCell>& cell, bool capturing) {
  auto strong = app.lock();
  if (!strong) return;
  cell->capturing.store(capturing);
  if (strong->is_main_thread()) return apply_tray_status(*strong, capturing);
  strong->run_on_main_thread([app, cell] {
    if (auto a = app.lock()) apply_tray_status(*a, cell->capturing.load());
  });
}

audio_capture::CaptureListener tray_status_listener(std::weak_ptr<fw::App> app) {
  return [app = std::move(app), cell = std::make_shared<TrayStatusCell>()](bool capturing) {
    update_tray_status(app, cell, capturing);
  };
}

}  // namespace pelu::shell
