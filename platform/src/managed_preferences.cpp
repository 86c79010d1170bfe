#include "pelu/platform/managed_preferences.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelu::platform {

std::filesystem::path FileManagedPreferences::default_path() {
  if (const char* p = std::getenv("PELU_MANAGED_PREFERENCES"); p && *p) return p;
  return "/etc/pelu-med/managed-preferences.json";
}

nlohmann::json FileManagedPreferences::read() const {
  std::ifstream in(path_);
  if (!in) return nlohmann::json::object();
  std::stringstream s;
  s << in.rdbuf();
  auto j = nlohmann::json::parse(s.str(), nullptr, false);
  // An unreadable or malformed file forces nothing.
  return j.is_object() ? j : nlohmann::json::object();
}

bool FileManagedPreferences::app_value_is_forced(const std::string& key, const std::string&) const {
  return read().contains(key);
}

std::optional<nlohmann::json> FileManagedPreferences::copy_app_value(const std::string& key,
                                                                     const std::string&) const {
  auto j = read();
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return *it;
}

}  // namespace pelu::platform
