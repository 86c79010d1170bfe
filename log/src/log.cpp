#include "pelu/log/log.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace pelu::log {
namespace {

struct Registry {
  std::mutex mutex;  // guards sinks and next_id
  std::vector<std::pair<int, Sink>> sinks;
  int next_id = 1;
};

Registry& registry() {
  // Leaked on purpose: records may still be written by threads that outlive main.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

int add_sink(Sink sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int id = r.next_id++;
  r.sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.sinks, [id](const auto& s) { return s.first == id; });
}

void write(Level level, std::string_view target, std::string message) {
  Record record{level, std::string(target), std::move(message), std::chrono::system_clock::now()};
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, sink] : r.sinks) sink(record);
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
  return std::any_of(state_->records.begin(), state_->records.end(), [&](const Record& r) {
    return r.target == target && r.message == message;
  });
}

bool Capture::any_contains(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

}  // namespace pelu::log
