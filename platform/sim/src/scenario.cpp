/*
 * Loads a JSON array of control requests and runs their effects, either at once or at set times.
 * load_scenario checks each request first, so one bad entry refuses the file before anything has
 * run. apply_now then runs the entries without at_ms in file order on the caller's thread, and
 * ScenarioPlayer runs the others on a thread of its own. The objects that the effects point to
 * must outlive the player, whose destructor stops and joins that thread.
 */
#include "pelu/platform/sim/scenario.h"

#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pelu/log/log.h"

namespace pelu::platform::sim {

namespace {

constexpr const char* kTarget = "pelu_sim::scenario";

std::string where(const std::filesystem::path& file) { return "scenario file " + file.string(); }

std::string where(const std::filesystem::path& file, std::size_t index) {
  return where(file) + ", index " + std::to_string(index);
}

}  // namespace

std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file,
                                                   const ControlOps& ops) {
  std::error_code ec;
  // With ec nothing is thrown; a missing file counts as no folder and is reported when opening it
  // fails.
  if (std::filesystem::is_directory(file, ec))
    return std::unexpected(where(file) + ": is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(where(file) + ": cannot be read");
  std::string text;
  // One byte more than the limit is enough to detect a file that is too large without reading it
  // all.
  text.resize(std::size_t(kMaxScenarioBytes) + 1);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (text.size() > kMaxScenarioBytes) {
    return std::unexpected(where(file) + ": larger than " + std::to_string(kMaxScenarioBytes) +
                           " bytes");
  }
  ControlJson array;
  try {
    array = ControlJson::parse(text);
  } catch (const ControlJson::parse_error& e) {
    return std::unexpected(where(file) + ": malformed JSON at byte " + std::to_string(e.byte));
  } catch (const ControlJson::exception&) {
    return std::unexpected(where(file) + ": malformed JSON: a number out of range");
  }
  if (!array.is_array()) return std::unexpected(where(file) + ": must be a JSON array of requests");

  Scenario scenario;
  scenario.file = file;
  const std::filesystem::path base = std::filesystem::absolute(file, ec).parent_path();
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto request = ControlRequest::from_json(std::move(array[i]), base);
    if (!request) return std::unexpected(where(file, i) + ": " + request.error());
    std::expected<ControlEffect, std::string> effect;
    try {
      effect = ops.check(*request);
    } catch (const std::exception& e) {
      effect = std::unexpected(std::string("internal error: ") + e.what());
    }
    if (!effect)
      return std::unexpected(where(file, i) + " (" + request->op() + "): " + effect.error());
    scenario.entries.push_back(
        ScenarioEntry{i, request->at_ms(), request->op(), std::move(*effect)});
  }
  return scenario;
}

namespace {

ControlReply apply(const ScenarioEntry& entry) {
  try {
    // On the player's thread an escaping exception would end the process, so it becomes an error
    // reply.
    return entry.effect();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  }
}

}  // namespace

std::expected<void, std::string> apply_now(const Scenario& scenario) {
  for (const auto& entry : scenario.entries) {
    // Tests for presence, so at_ms 0 still belongs to the player. The first failure ends the run,
    // and effects already applied stay.
    if (entry.at_ms) continue;
    auto reply = apply(entry);
    if (!reply)
      return std::unexpected(where(scenario.file, entry.index) + " (" + entry.op +
                             "): " + reply.error());
  }
  return {};
}

ScenarioPlayer::ScenarioPlayer(const Scenario& scenario,
                               std::chrono::steady_clock::time_point start, Listener listener)
    : file_(scenario.file), start_(start), listener_(std::move(listener)) {
  for (const auto& entry : scenario.entries)
    if (entry.at_ms) delayed_.push_back(entry);
  // Stable, so entries with equal times keep file order: times 300, 100, 100 run as indexes 1, 2,
  // 0.
  std::stable_sort(
      delayed_.begin(), delayed_.end(),
      [](const ScenarioEntry& a, const ScenarioEntry& b) { return *a.at_ms < *b.at_ms; });
  // Started last, because run reads delayed_ without a lock.
  if (!delayed_.empty()) thread_ = std::thread([this] { run(); });
}

ScenarioPlayer::~ScenarioPlayer() {
  {
    // Setting the flag under the mutex keeps run from missing the wake-up. The join waits for a
    // running effect, so the listener must not destroy the player.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ScenarioPlayer::run() {
  pthread_setname_np(pthread_self(), "pelu-sim-scenario");
  for (const auto& entry : delayed_) {
    {
      std::unique_lock lock(mutex_);
      // Times count from start_, so a slow effect does not shift later ones, and an overdue entry
      // runs at once. The lock is released before the effect runs.
      if (cv_.wait_until(lock, start_ + std::chrono::milliseconds(*entry.at_ms),
                         [this] { return stop_; }))
        return;
    }
    ControlReply reply = apply(entry);
    // A listener replaces the logging and is called on the player's thread.
    if (listener_) {
      listener_(entry, reply);
    } else if (!reply) {
      log::warn(kTarget, "{}: {}",
                where(file_, entry.index) + " (" + entry.op + ", at " +
                    std::to_string(*entry.at_ms) + " ms)",
                reply.error());
    } else {
      log::info(kTarget, "{} ({}) applied at {} ms", where(file_, entry.index), entry.op,
                *entry.at_ms);
    }
  }
}

}  // namespace pelu::platform::sim
