#pragma once
// A scenario file: a JSON array of control requests, the same objects that the
// control socket takes. Entries without "at_ms" are applied in order before the
// program starts; an entry with "at_ms": N is applied N ms after the start, on the
// player's thread (entries of the same time in file order).
//
// The whole file is checked before anything is applied, so that a misspelt field
// in a late entry stops the start-up too. Relative file names in entries are taken
// from the scenario file's folder.
//
// Thread safety: load_scenario and apply_now on the calling thread; ScenarioPlayer
// applies on its own thread "pelu-sim-scenario" and is stopped by its destructor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelu/platform/sim/control_ops.h"

namespace pelu::platform::sim {

struct ScenarioEntry {
  std::size_t index = 0;  // the entry's index in the file's array, from 0
  std::optional<std::int64_t> at_ms;
  std::string op;
  ControlEffect effect;
};

struct Scenario {
  std::filesystem::path file;
  std::vector<ScenarioEntry> entries;  // in file order
};

// At most this many bytes are read from a scenario file.
inline constexpr std::uintmax_t kMaxScenarioBytes = 16 << 20;

// Reads and checks the file. The error names the file and, for a bad entry, its
// index and the reason: "scenario file F, index 3: missing field `pid`".
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file,
                                                   const ControlOps& ops);

// Applies the entries without "at_ms" in order; stops at the first that fails,
// with an error as load_scenario's.
std::expected<void, std::string> apply_now(const Scenario& scenario);

class ScenarioPlayer {
 public:
  // Called on the player's thread after each applied entry.
  using Listener = std::function<void(const ScenarioEntry&, const ControlReply&)>;

  // Plays the entries with "at_ms", counted from `start`. Without a listener, a
  // failing entry is logged as a warning.
  ScenarioPlayer(const Scenario& scenario, std::chrono::steady_clock::time_point start,
                 Listener listener = {});
  ~ScenarioPlayer();
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

 private:
  void run();

  std::filesystem::path file_;
  std::vector<ScenarioEntry> delayed_;  // sorted by at_ms, file order within a time
  std::chrono::steady_clock::time_point start_;
  Listener listener_;
  std::mutex mutex_;  // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pelu::platform::sim
