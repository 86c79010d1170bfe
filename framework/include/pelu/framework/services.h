#pragma once
// The framework's services as the application sees them.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelu/base/json.h"
#include "pelu/framework/shortcuts.h"
#include "pelu/framework/types.h"

namespace pelu::fw {

// A JSON settings file. Every opening of the same name yields the same store.
// Thread-safe. The runtime saves every store in its stop phase, before an exit and
// before a restart, so that no change waits for the auto-save then.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<Json> get(const std::string& key) const = 0;
  // Sets a value; the store saves itself after its auto-save delay.
  virtual void set(const std::string& key, Json value) = 0;
  virtual bool erase(const std::string& key) = 0;
  // Writes the file now.
  virtual std::expected<void, std::string> save() = 0;
  virtual std::filesystem::path path() const = 0;
};

struct MessageDialog {
  DialogKind kind = DialogKind::Info;
  std::string title;
  std::string message;
  std::string ok_label;  // empty: the platform's OK
};

struct ConfirmDialog {
  DialogKind kind = DialogKind::Info;
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label;
};

// Dialogs never block: any thread may ask for one; it is shown on the main thread
// and the answer is delivered later on the dialog service's own thread, one answer
// at a time. The stop phase closes the dialogs still open and drops the answers
// not yet given (an answer being given is waited for); an answer never runs after
// the application stopped.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(MessageDialog dialog, std::function<void()> done = {}) = 0;
  virtual void confirm(ConfirmDialog dialog, std::function<void(bool confirmed)> answer) = 0;
};

// Opens URLs and files with the system's default application. Any thread.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in a window of the file manager.
  virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
};

// The application's own directories, derived from its identifier.
struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  std::optional<std::filesystem::path> download_dir;
  std::filesystem::path home_dir;
};

struct PackageInfo {
  std::string name;          // "Pelu-Med"
  std::string version;       // "0.12.0"
  std::string description;   // "Pelu-Med desktop shell"
  std::string package_name;  // "pelu-med-desktop"
  std::string identifier;    // the bundle identifier
};

}  // namespace pelu::fw
