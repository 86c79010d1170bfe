/*
 * Runs connect tasks on threads of their own and ends them in order at shutdown. Each thread
 * shares a cancel handle and a done flag with its entry in running_, which mutex_ guards. A later
 * spawn joins the entries whose flag is set, and shutdown cancels and joins the rest. The probe
 * timeouts can be set through an environment variable.
 */
#include "pelu/shell/connect/connect_runtime.h"

#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace pelu::shell {

ConnectRuntime::ConnectRuntime(ProbeOptions options) : options_(options) {}

ConnectRuntime::~ConnectRuntime() { shutdown(); }

bool ConnectRuntime::spawn(Task task) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return false;
  reap_finished_locked();
  Running r;
  r.cancel = std::make_shared<ProbeCancel>();
  r.done = std::make_shared<std::atomic<bool>>(false);
  // Starting a thread throws when the system has none to give; r is not in running_ yet, so there
  // is nothing to undo.
  try {
    r.thread =
        std::thread([this, task = std::move(task), cancel = r.cancel, done = r.done]() mutable {
          pthread_setname_np(pthread_self(), "pelu-connect");
          task(*this, cancel);
          // The task's captures (the invocation, the application handle) go before
          // the thread counts as finished.
          task = nullptr;
          done->store(true);
        });
  } catch (const std::system_error&) {
    return false;
  }
  running_.push_back(std::move(r));
  return true;
}

// The responder stays unanswered in held_, which shutdown() does not empty, until the runtime
// itself is destroyed.
void ConnectRuntime::hold_until_exit(fw::Responder responder) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(responder));
}

void ConnectRuntime::reap_finished_locked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectRuntime::shutdown() {
  // The entries are swapped out so that the joins run without mutex_, which a task still calling
  // spawn() needs. All are cancelled before the first join, so their endings overlap. A second
  // call finds an empty list.
  std::vector<Running> running;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    running.swap(running_);
  }
  for (auto& r : running) r.cancel->cancel();
  for (auto& r : running) {
    // A task can hold the last handle of the application that owns this runtime;
    // its thread then ends on its own.
    if (r.thread.get_id() == std::this_thread::get_id())
      r.thread.detach();
    else if (r.thread.joinable())
      r.thread.join();
  }
}

ProbeOptions probe_options_from_environment() {
  ProbeOptions options;
  const char* value = std::getenv("PELU_PROBE_TIMEOUTS_MS");
  if (!value) return options;
  // "1500,4000" gives 1500 ms to connect and 4000 ms to answer. "1500", "0,4000" or "1500,4000,1"
  // changes neither value.
  std::string_view text(value);
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return options;
  auto number = [](std::string_view s, long& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out > 0;
  };
  long connect_ms = 0, answer_ms = 0;
  if (number(text.substr(0, comma), connect_ms) && number(text.substr(comma + 1), answer_ms)) {
    options.connect_timeout = std::chrono::milliseconds(connect_ms);
    options.answer_timeout = std::chrono::milliseconds(answer_ms);
  }
  return options;
}

}  // namespace pelu::shell
