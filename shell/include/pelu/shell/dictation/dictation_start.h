#pragma once
// The start of dictation in the application's setup, and its part of the exit.
//
// start_dictation reads the stored switch, makes DictationShared and the two
// channels, registers DictationHandle (with the views that the recording and the
// main window's hooks use: LoginRoundTrip and RecordingListenerLink), starts the
// threads "pelu-dictation", "pelu-dictation-insert" and "pelu-dictation-keys" in
// this order, and sends the first message, Enabled.
//
// What dictation asks of the system comes in as the managed state
// DictationSystem, registered by the run function; the window side and the
// shortcut side are made through its makers.
//
// Thread: start_dictation and dictation_exit run on the main thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pelu/framework/app.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "pelu/shell/dictation/dictation_services.h"
#include "pelu/shell/dictation/dictation_shared.h"
#include "pelu/shell/dictation/dictation_ui.h"
#include "pelu/shell/dictation/insert_request.h"
#include "pelu/shell/dictation/insert_worker.h"
#include "pelu/shell/server/server.h"

namespace pelu::dictation {

// What the makers of the window and shortcut sides get.
struct DictationParts {
  std::weak_ptr<fw::App> app;
  DictationHandle handle;
  Url server_url;
  Url auth_url;
  // The shortcut side, made before the window side (which switches the restore
  // shortcut when the armed state changes); null without one.
  std::shared_ptr<DictationShortcuts> shortcuts;
};

struct DictationSystem {
  DictationServices services;
  // The insert worker's services. None: no insert worker runs, and the requests
  // stay in their queue (PendingInsertRequests).
  std::function<std::optional<InsertServices>(const fw::AppHandle&)> insert_services;
  // Starts "pelu-dictation-keys". None: no key watcher runs.
  std::function<std::expected<std::thread, std::string>(DictationSender,
                                                        std::shared_ptr<DictationShared>)>
      start_key_watcher;
  // The window side (dictation windows, indicator, answer panel, armed state) and
  // the shortcut side. None: nothing is shown and no shortcut registered.
  std::function<std::shared_ptr<DictationUi>(const DictationParts&)> make_ui;
  std::function<std::shared_ptr<DictationShortcuts>(const DictationParts&)> make_shortcuts;
};

// The running key watcher, a managed state: released in the runtime's stop phase,
// it sets shutting_down (when the exit path has not) and waits for the thread to
// end, at most one of its cycles (250 ms while dictation is not armed).
class KeyWatcherThread {
 public:
  KeyWatcherThread(std::thread thread, std::shared_ptr<DictationShared> shared)
      : thread_(std::move(thread)), shared_(std::move(shared)) {}
  KeyWatcherThread(const KeyWatcherThread&) = delete;
  KeyWatcherThread& operator=(const KeyWatcherThread&) = delete;
  ~KeyWatcherThread() {
    shared_->shutting_down.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<DictationShared> shared_;
};

// The insert requests of a run without an insert worker, in order.
struct PendingInsertRequests {
  InsertReceiver receiver;
};

// Setup's dictation step; the error stops the start-up (a thread that cannot be
// started). Without DictationSystem dictation runs with no services.
std::expected<void, std::string> start_dictation(const fw::AppHandle& app,
                                                 const shell::ActiveServer& server);

// The exit path's part: when DictationHandle is registered, sets shutting_down,
// wipes the last text and the restore record and sends Quit.
void dictation_exit(fw::App& app);

// The stored switch: {enabled, chosen} as setup reads it.
struct StoredSwitch {
  bool enabled = false;
  bool chosen = false;
};
StoredSwitch read_dictation_switch(fw::App& app);

}  // namespace pelu::dictation
