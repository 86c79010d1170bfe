/*
 * Remembers each window's frame and maximized flag by label. The constructor loads them from a
 * JSON file, get() and put() work on the copy in memory, and nothing reaches the disk until
 * save(). Denied labels are skipped on load, get and put, so they do not end up in the file
 * either.
 */
#include "pelu/framework/window_state_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pelu/framework/file_settings_store.h"
#include "pelu/log/log.h"

namespace pelu::fw {

WindowStateFile::WindowStateFile(std::filesystem::path path, std::vector<std::string> denylist)
    : path_(std::move(path)), denylist_(std::move(denylist)) {
  std::ifstream in(path_);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  Json data = Json::parse(buffer.str(), nullptr, false);
  // With exceptions turned off, bad text parses to a discarded value, which is no object; a
  // damaged file thus means starting with no saved states.
  if (!data.is_object()) return;
  for (auto& [label, v] : data.items()) {
    if (!v.is_object() || denied(label)) continue;
    SavedWindowState s;
    s.frame.position.x = v.value("x", 0.0);
    s.frame.position.y = v.value("y", 0.0);
    s.frame.size.width = v.value("width", 0.0);
    s.frame.size.height = v.value("height", 0.0);
    s.maximized = v.value("maximized", false);
    // An absent width or height reads as 0, so an entry without a usable size is dropped.
    if (s.frame.size.width > 0 && s.frame.size.height > 0) states_[label] = s;
  }
}

bool WindowStateFile::denied(const std::string& label) const {
  return std::find(denylist_.begin(), denylist_.end(), label) != denylist_.end();
}

std::optional<SavedWindowState> WindowStateFile::get(const std::string& label) const {
  if (denied(label)) return std::nullopt;
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::put(const std::string& label, const SavedWindowState& state) {
  if (denied(label)) return;
  states_[label] = state;
}

void WindowStateFile::save() const {
  Json data = Json::object();
  for (const auto& [label, s] : states_) {
    data[label] = {{"x", s.frame.position.x},
                   {"y", s.frame.position.y},
                   {"width", s.frame.size.width},
                   {"height", s.frame.size.height},
                   {"maximized", s.maximized}};
  }
  // A failed write is only logged, so the caller does not learn of it.
  if (auto r = write_file_atomically(path_, data.dump(2) + "\n"); !r) {
    pelu::log::warn("pelu_desktop::window_state", "could not save window state: {}", r.error());
  }
}

}  // namespace pelu::fw
