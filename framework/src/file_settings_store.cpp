#include "pelu/framework/file_settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pelu/log/log.h"

namespace pelu::fw {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// Flushes the folder itself, so that a rename into it survives a power loss.
int sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Each write has a temporary file of its own (mkstemp picks a free name), so
  // that two writers never write into the same file.
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(path, errno));
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes reach the disk before the name points at them.
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, error));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, error));
  }
  if (int error = sync_folder(path.parent_path()); error != 0)
    return std::unexpected(failure(path, error));
  return {};
}

std::expected<std::shared_ptr<FileSettingsStore>, std::string> FileSettingsStore::open(
    fs::path path, std::chrono::milliseconds autosave_delay) {
  Json data = Json::object();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(path.string() + ": cannot be read");
    std::stringstream buffer;
    buffer << in.rdbuf();
    data = Json::parse(buffer.str(), nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
      return std::unexpected(path.string() + ": not a JSON object");
    }
  } else if (ec) {
    return std::unexpected(path.string() + ": " + ec.message());
  }
  return std::make_shared<FileSettingsStore>(std::move(path), std::move(data), autosave_delay);
}

FileSettingsStore::FileSettingsStore(fs::path path, Json data, std::chrono::milliseconds delay)
    : path_(std::move(path)), delay_(delay), data_(std::move(data)) {
  thread_ = std::thread([this] { autosave_loop(); });
}

FileSettingsStore::~FileSettingsStore() {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending = due_.has_value();
  }
  wake_.notify_all();
  thread_.join();
  // A change that had not reached the file yet is not lost at exit.
  if (pending) (void)save();
}

std::optional<Json> FileSettingsStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void FileSettingsStore::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
  }
  schedule();
}

bool FileSettingsStore::erase(const std::string& key) {
  bool erased;
  {
    std::lock_guard lock(mutex_);
    erased = data_.erase(key) > 0;
  }
  if (erased) schedule();
  return erased;
}

void FileSettingsStore::schedule() {
  {
    std::lock_guard lock(mutex_);
    due_ = std::chrono::steady_clock::now() + delay_;
  }
  wake_.notify_all();
}

std::expected<void, std::string> FileSettingsStore::save() {
  // One save at a time, and the snapshot is taken inside it: snapshots reach the
  // file in the order they were taken, so a newer one never loses to an older.
  std::lock_guard write_lock(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = data_.dump(2);
    due_.reset();
  }
  return write_file_atomically(path_, text + "\n");
}

void FileSettingsStore::autosave_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    if (wake_.wait_until(lock, *due_) == std::cv_status::timeout && due_ &&
        std::chrono::steady_clock::now() >= *due_) {
      lock.unlock();
      if (auto r = save(); !r)
        pelu::log::warn("pelu_desktop::store", "auto-save failed: {}", r.error());
      lock.lock();
    }
  }
}

}  // namespace pelu::fw
