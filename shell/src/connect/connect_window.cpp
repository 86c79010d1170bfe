/*
 * Opens and closes the window labelled kConnectLabel. Opening again brings an existing window
 * forward instead of building a second one under the same label. Closing is queued on the main
 * thread and does nothing if the application or the window is gone by then.
 */
#include "pelu/shell/connect/connect_window.h"

namespace pelu::shell {

std::expected<void, std::string> open_connect_window(const fw::AppHandle& app) {
  if (auto w = app->get_window(kConnectLabel)) {
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
    return {};
  }
  fw::WindowSpec spec;
  spec.label = kConnectLabel;
  spec.content = fw::WindowSpec::LocalPage{"index.html"};
  spec.title = "Mit Server verbinden";
  spec.inner_size = {480, 500};
  spec.resizable = false;
  spec.maximizable = false;
  spec.focused = true;
  spec.center = true;
  auto built = app->build_window(std::move(spec));
  if (!built) return std::unexpected(built.error().message);
  return {};
}

void close_connect_window(const fw::AppHandle& app) {
  // Queued work holds the application weakly: the queue belongs to it.
  app->run_on_main_thread([weak = std::weak_ptr<fw::App>(app)] {
    auto a = weak.lock();
    if (!a) return;
    if (auto w = a->get_window(kConnectLabel)) (void)w->close();
  });
}

}  // namespace pelu::shell
