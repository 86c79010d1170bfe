#pragma once
// The window-state service's file: per window label, the last frame and whether the
// window was maximised. Labels on the deny list are neither saved nor restored.
//
// Thread: owned by the main thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pelu/framework/types.h"

namespace pelu::fw {

struct SavedWindowState {
  Frame frame;
  bool maximized = false;
};

class WindowStateFile {
 public:
  WindowStateFile(std::filesystem::path path, std::vector<std::string> denylist);

  bool denied(const std::string& label) const;
  std::optional<SavedWindowState> get(const std::string& label) const;
  void put(const std::string& label, const SavedWindowState& state);
  // Writes the file (errors are logged, never fatal).
  void save() const;

 private:
  std::filesystem::path path_;
  std::vector<std::string> denylist_;
  std::map<std::string, SavedWindowState> states_;
};

}  // namespace pelu::fw
