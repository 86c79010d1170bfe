#pragma once
// The settings store service on a JSON file: one object, saved by its auto-save
// thread a fixed delay after the last change, and written through a temporary file
// and a rename so that a crash during a save never leaves a truncated file.
//
// Thread-safe; the auto-save thread is owned by the store and ends with it. Saves
// from any thread are serialised, and each writes the store as it is when its turn
// comes, so the file always ends with the newest snapshot.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pelu/framework/services.h"

namespace pelu::fw {

class FileSettingsStore final : public SettingsStore {
 public:
  // Opens the file (a missing file is an empty store); fails when the file exists
  // but cannot be read or holds no JSON object.
  static std::expected<std::shared_ptr<FileSettingsStore>, std::string> open(
      std::filesystem::path path, std::chrono::milliseconds autosave_delay);
  ~FileSettingsStore() override;

  std::optional<Json> get(const std::string& key) const override;
  void set(const std::string& key, Json value) override;
  bool erase(const std::string& key) override;
  std::expected<void, std::string> save() override;
  std::filesystem::path path() const override { return path_; }

  FileSettingsStore(std::filesystem::path path, Json data, std::chrono::milliseconds delay);

 private:
  void schedule();
  void autosave_loop();

  const std::filesystem::path path_;
  const std::chrono::milliseconds delay_;
  std::mutex save_mutex_;     // held for a whole save; taken before mutex_
  mutable std::mutex mutex_;  // guards data_, due_, stopping_
  std::condition_variable wake_;
  Json data_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
};

// Writes bytes to a file through a temporary file of its own in the same folder,
// flushed to disk, and a rename; then flushes the folder. The old file is never
// written in place: until the rename it stays as it was, afterwards the name
// points at the new file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       const std::string& bytes);

}  // namespace pelu::fw
