#pragma once
// The asynchronous runtime of the connect command: each task runs on a thread of
// its own ("pelu-connect"), so that waiting for a server blocks neither the main
// thread nor another command.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pelu/framework/ipc.h"
#include "pelu/shell/server/health_probe.h"

namespace pelu::shell {

// A managed state, registered once by the run function.
//
// Thread: any. spawn() and hold_until_exit() may be called from any thread;
// shutdown() from any thread but a task's own.
class ConnectRuntime {
 public:
  using Task = std::function<void(ConnectRuntime&, const std::shared_ptr<ProbeCancel>&)>;

  explicit ConnectRuntime(ProbeOptions options = {});
  ~ConnectRuntime();
  ConnectRuntime(const ConnectRuntime&) = delete;
  ConnectRuntime& operator=(const ConnectRuntime&) = delete;

  const ProbeOptions& probe_options() const { return options_; }

  // Starts the task on a new thread; false (and the task dropped) after shutdown
  // or when no thread can be made.
  bool spawn(Task task);

  // Keeps an answer that must never arrive (the program restarts) until the
  // runtime is released, so that dropping it does not reject the page's call.
  void hold_until_exit(fw::Responder responder);

  // Cancels the running probes and waits for every task to end. Later spawns
  // are refused.
  void shutdown();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<ProbeCancel> cancel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  const ProbeOptions options_;
  std::mutex mutex_;  // guards everything below
  bool shut_down_ = false;
  std::vector<Running> running_;
  std::vector<fw::Responder> held_;
};

// The probe time-outs of this process: the defaults, unless the environment
// variable PELU_PROBE_TIMEOUTS_MS holds "connect,answer" in milliseconds (used by
// the end-to-end tests to keep waiting short). Read once, at start-up.
ProbeOptions probe_options_from_environment();

}  // namespace pelu::shell
