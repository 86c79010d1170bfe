#include "pelu/log/log.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace pelu::log {
namespace {

// One installed sink with its own lock: a sink is called for one record at a time,
// but the registry's lock is never held while a sink writes, so a slow sink
// delays only the records that go to it.
struct Entry {
  int id;
  Sink sink;
  std::mutex mutex;  // held while the sink writes
};

using Entries = std::vector<std::shared_ptr<Entry>>;

struct Registry {
  std::mutex mutex;  // guards sinks and next_id; never held while a sink runs
  std::shared_ptr<const Entries> sinks = std::make_shared<const Entries>();
  int next_id = 1;
};

Registry& registry() {
  // Leaked on purpose: records may still be written by threads that outlive main.
  static Registry* r = new Registry;
  return *r;
}

// The sinks running on this thread: a record that a sink writes while it runs goes
// to the other sinks only, so that a sink that logs neither recurses nor waits for
// itself.
thread_local std::vector<int> t_running;

}  // namespace

int add_sink(Sink sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto next = std::make_shared<Entries>(*r.sinks);
  auto entry = std::make_shared<Entry>();
  entry->id = r.next_id++;
  entry->sink = std::move(sink);
  next->push_back(entry);
  r.sinks = std::move(next);
  return entry->id;
}

void remove_sink(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto next = std::make_shared<Entries>(*r.sinks);
  std::erase_if(*next, [id](const auto& e) { return e->id == id; });
  r.sinks = std::move(next);
}

void write(Level level, std::string_view target, std::string message) {
  Record record{level, std::string(target), std::move(message), std::chrono::system_clock::now()};
  std::shared_ptr<const Entries> sinks;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    sinks = r.sinks;
  }
  for (const auto& entry : *sinks) {
    if (std::find(t_running.begin(), t_running.end(), entry->id) != t_running.end()) continue;
    t_running.push_back(entry->id);
    {
      std::lock_guard lock(entry->mutex);
      entry->sink(record);
    }
    t_running.pop_back();
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

struct Capture::State {
  mutable std::mutex mutex;  // guards records
  std::vector<Record> records;
};

Capture::Capture() : state_(std::make_shared<State>()) {
  id_ = add_sink([s = state_](const Record& r) {
    std::lock_guard lock(s->mutex);
    s->records.push_back(r);
  });
}

Capture::~Capture() { remove_sink(id_); }

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

bool Capture::contains(std::string_view target, std::string_view message) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.target == target && r.message == message; });
}

bool Capture::any_contains(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

}  // namespace pelu::log
