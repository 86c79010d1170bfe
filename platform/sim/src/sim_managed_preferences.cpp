#include "pelu/platform/sim/sim_managed_preferences.h"

namespace pelu::platform::sim {

void SimManagedPreferences::force(const std::string& domain, const std::string& key,
                                  nlohmann::json value) {
  std::lock_guard lock(mutex_);
  forced_[{domain, key}] = std::move(value);
}

void SimManagedPreferences::lift(const std::string& domain, const std::string& key) {
  std::lock_guard lock(mutex_);
  forced_.erase({domain, key});
}

std::vector<SimManagedPreferences::Lookup> SimManagedPreferences::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

bool SimManagedPreferences::app_value_is_forced(const std::string& key,
                                                const std::string& domain) const {
  std::lock_guard lock(mutex_);
  lookups_.push_back({key, domain});
  return forced_.contains({domain, key});
}

std::optional<nlohmann::json> SimManagedPreferences::copy_app_value(
    const std::string& key, const std::string& domain) const {
  std::lock_guard lock(mutex_);
  lookups_.push_back({key, domain});
  auto it = forced_.find({domain, key});
  if (it == forced_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pelu::platform::sim
