#pragma once
// The state shared by the call watcher, the call prompt panel and the tray: the
// prompt switch, whether the main page itself uses the microphone, the application
// behind the open prompt and the prompt generation.
//
// Thread: any. The flags and the counter are atomics; the current application is
// guarded by its own mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pelu/framework/app.h"

namespace pelu::shell {

class CallWatch {
 public:
  // The application byte of "no application" (application kinds are 0 to 254).
  static constexpr std::uint8_t kNoApp = 255;

  explicit CallWatch(bool enabled) : enabled(enabled) {}

  // Written by the main thread's microphone probe, read by the watcher. Shared, so
  // that a probe queued on the main thread can hold it.
  const std::shared_ptr<std::atomic<bool>> page_mic_active =
      std::make_shared<std::atomic<bool>>(false);
  // One more for each opened prompt panel.
  std::atomic<std::uint64_t> prompt_generation{0};
  // The call prompt's on/off switch.
  std::atomic<bool> enabled;

  std::uint8_t current_app() const {
    std::lock_guard lock(mutex_);
    return current_app_;
  }
  void set_current_app(std::uint8_t app) {
    std::lock_guard lock(mutex_);
    current_app_ = app;
  }
  // Returns the application and leaves none.
  std::uint8_t take_current_app() {
    std::lock_guard lock(mutex_);
    std::uint8_t app = current_app_;
    current_app_ = kNoApp;
    return app;
  }

 private:
  mutable std::mutex mutex_;  // guards current_app_
  std::uint8_t current_app_ = kNoApp;
};

// Reads call_prompt_enabled (a store that cannot be opened, a missing key and a
// value that is no boolean give true) and registers CallWatch.
void register_call_watch(fw::App& app);

}  // namespace pelu::shell
