#pragma once
// Logging facade for the whole program.
//
// A record has a level, a target (the writing module's path, for example
// "pelu_audio_capture::supervisor") and an English message. Records go to every
// installed sink; with no sink installed they are dropped. Only two levels are
// used: info for state changes and expected refusals, warning for failures.
//
// Thread safety: every function may be called from any thread except the
// real-time audio callback (writing takes short locks and allocates).

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::log {

enum class Level { Info, Warn, Error };

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::chrono::system_clock::time_point time;
};

// A sink receives each record, one record at a time (each sink has a lock of its
// own), so it need not lock itself. No lock of the facade is held while a sink
// writes: a slow sink holds up only the threads whose records wait for it, and
// adding or removing sinks never waits for one. A record that a sink writes while
// it runs goes to the other sinks only.
using Sink = std::function<void(const Record&)>;

// Installs a sink and returns its id for remove_sink.
int add_sink(Sink sink);
// After it returns no new record reaches the sink; a record already being written
// may still finish, so what the sink uses must stay alive (hold it by a shared
// owner in the sink).
void remove_sink(int id);

void write(Level level, std::string_view target, std::string message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

// Upper-case level name as it appears in a log line: INFO, WARN, ERROR.
std::string_view level_name(Level level);

// One log line without the line break:
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message", date and time in UTC.
std::string format_line(const Record& record);

// Collects the records written while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when a record with this target and exactly this message was written.
  bool contains(std::string_view target, std::string_view message) const;
  // True when some record's message contains the text.
  bool any_contains(std::string_view text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int id_;
};

}  // namespace pelu::log
