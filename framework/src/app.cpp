#include "pelu/framework/app.h"

namespace pelu::fw {

bool App::post_to_window(std::string label, std::function<void(App&, Window&)> work) {
  // The application is held weakly: work still queued at the stop is dropped with
  // the queue, and a handle that outlives the application does nothing.
  return main_thread_->post(
      [weak = weak_from_this(), label = std::move(label), work = std::move(work)]() {
        auto app = weak.lock();
        if (!app) return;
        if (auto window = app->get_window(label)) work(*app, *window);
      });
}

bool App::post_to_window(const WindowPtr& window, std::function<void(Window&)> work) {
  return main_thread_->post([weak = std::weak_ptr<Window>(window), work = std::move(work)]() {
    if (auto alive = weak.lock()) work(*alive);
  });
}

}  // namespace pelu::fw
