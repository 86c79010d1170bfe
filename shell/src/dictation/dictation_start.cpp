/*
 * Brings dictation up and takes it down. start_dictation builds the shared state and two queues,
 * registers the objects through which the rest of the application reaches them, starts the threads
 * and then queues the stored switch as the first Enabled message. After that, control runs through
 * messages to the supervisor, while flags and held texts are read from the shared state.
 * dictation_exit sets the stop flag, wipes the texts and queues Quit.
 */
#include "pelu/shell/dictation/dictation_start.h"

#include <system_error>

#include "pelu/audio_capture/thread_name.h"
#include "pelu/log/log.h"
#include "pelu/shell/dictation/dictation_supervisor.h"
#include "pelu/shell/main_window/login_round_trip.h"
#include "pelu/shell/recording/recording_listener_link.h"

namespace pelu::dictation {

namespace {

class HandleLoginRoundTrip final : public shell::LoginRoundTrip {
 public:
  explicit HandleLoginRoundTrip(DictationHandle handle) : handle_(std::move(handle)) {}
  void mark() override { handle_.shared->login_round_trip.store(true); }
  // Reads and clears the flag in one atomic step, so one mark is taken once even if two callers
  // ask together.
  bool take() override { return handle_.shared->login_round_trip.exchange(false); }
  void login_changed() override { handle_.send(msg::LoginChanged{}); }

 private:
  DictationHandle handle_;
};

class HandleListenerLink final : public shell::RecordingListenerLink {
 public:
  explicit HandleListenerLink(DictationSender sender) : sender_(std::move(sender)) {}
  void recording_listener_gone() override {
    send_dictation_msg(sender_, msg::RecordingListenerGone{});
  }

 private:
  DictationSender sender_;
};

// std::thread throws when the system cannot start a thread; the caller gets that as an error text
// instead. The name is kept as a bare pointer and read in the new thread, so pass a literal or
// something that lives as long.
template <class Body>
std::expected<std::thread, std::string> start_named(const char* name, Body body) {
  try {
    return std::thread([name, body = std::move(body)]() mutable {
      audio_capture::set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// The second value tells whether a choice was stored. A stored false gives {false, true}; a
// missing or non-boolean entry gives {true, false}, so dictation is on by default; without a store
// it stays off.
StoredSwitch read_dictation_switch(fw::App& app) {
  auto store = app.store("settings.json");
  if (!store) return {false, false};
  auto value = (*store)->get("dictation_enabled");
  if (value && value->is_boolean()) return {value->get<bool>(), true};
  return {true, false};
}

std::expected<void, std::string> start_dictation(const fw::AppHandle& app,
                                                 const shell::ActiveServer& server) {
  // 1. The stored switch.
  const StoredSwitch stored = read_dictation_switch(*app);
  // 2. The shared state and the two channels.
  auto shared = std::make_shared<DictationShared>();
  shared->enabled.store(stored.enabled);
  shared->chosen.store(stored.chosen);
  auto [sender, receiver] = make_queue<DictationMsg>();
  auto [insert_sender, insert_receiver] = make_queue<InsertRequest>();
  // 3. The handle, and its views for the recording and the main window.
  DictationHandle handle{sender, shared};
  app->manage(std::make_shared<DictationHandle>(handle));
  app->manage<shell::LoginRoundTrip>(std::make_shared<HandleLoginRoundTrip>(handle));
  app->manage<shell::RecordingListenerLink>(std::make_shared<HandleListenerLink>(sender));

  auto system = app->try_state<DictationSystem>();
  DictationParts parts{app, handle, server.server_url, server.auth_url, nullptr};
  SupervisorInit init;
  init.app = app;
  init.self = sender;
  init.insert = std::move(insert_sender);
  init.shared = shared;
  init.server_url = server.server_url;
  init.auth_url = server.auth_url;
  if (system) {
    init.services = system->services;
    // Made before the user interface, because make_ui gets the same parts and finds the shortcuts
    // in them.
    if (system->make_shortcuts) parts.shortcuts = system->make_shortcuts(parts);
    init.shortcuts = parts.shortcuts;
    if (system->make_ui) init.ui = system->make_ui(parts);
  }
  // 4. The threads, in this order; each runs until its channel ends.
  auto state = std::make_shared<SupervisorState>(std::move(init));
  // The closure shares the state and owns the receiver, so the detached thread uses nothing from
  // this function's stack.
  auto supervisor = start_named("pelu-dictation", [state, r = std::move(receiver)]() mutable {
    dictation_supervisor(*state, std::move(r));
  });
  if (!supervisor) return std::unexpected(supervisor.error());
  supervisor->detach();

  std::optional<InsertServices> insert_services =
      system && system->insert_services ? system->insert_services(app) : std::nullopt;
  if (insert_services) {
    auto worker = start_insert_worker(std::move(insert_receiver), sender, *insert_services, shared);
    if (!worker) return std::unexpected(worker.error());
    worker->detach();
  } else {
    // No worker takes the receiver here. Keeping it in a managed state stops it from being
    // destroyed at the end of this function, so the supervisor's sender still has its other end.
    app->manage(
        std::make_shared<PendingInsertRequests>(PendingInsertRequests{std::move(insert_receiver)}));
  }

  if (system && system->start_key_watcher) {
    auto keys = system->start_key_watcher(sender, shared);
    if (!keys) return std::unexpected(keys.error());
    // Joined when the managed states are released: the key watcher uses the
    // platform's services, which must not go before it has ended.
    app->manage(std::make_shared<KeyWatcherThread>(std::move(*keys), shared));
  }
  // 5. and 6.
  send_dictation_msg(sender, msg::Enabled{stored.enabled});
  log::info(kDictationTarget, "dictation: enabled={} chosen={}", stored.enabled, stored.chosen);
  return {};
}

void dictation_exit(fw::App& app) {
  auto handle = app.try_state<DictationHandle>();
  if (!handle) return;
  // The flag can be seen at once, while Quit waits behind the messages already queued.
  handle->shared->shutting_down.store(true);
  // Wiped now and not left to the destructor of DictationShared: detached threads hold shared
  // pointers to it, so it may not run before the process ends.
  handle->shared->last_text.with([](HeldText& text) { wipe_text(text); });
  handle->shared->restore.with([](RestoreRecord& record) { wipe_restore_record(record); });
  handle->send(msg::Quit{});
}

}  // namespace pelu::dictation
