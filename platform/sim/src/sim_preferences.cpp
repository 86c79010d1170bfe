#include "pelu/platform/sim/sim_preferences.h"

namespace pelu::platform::sim {

std::optional<CFPropertyValue> SimPreferences::CFPreferencesCopyAppValue(
    const std::string& key, const std::string& application) {
  return value(application, key);
}

void SimPreferences::CFPreferencesSetValue(const std::string& key,
                                           const std::optional<CFPropertyValue>& v,
                                           const std::string& application, CFPreferencesUser,
                                           CFPreferencesHost) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (refuse_) return;
  if (v)
    domains_[application][key] = *v;
  else
    domains_[application].erase(key);
}

bool SimPreferences::CFPreferencesSynchronize(const std::string&, CFPreferencesUser,
                                              CFPreferencesHost) {
  std::lock_guard lock(mutex_);
  ++syncs_;
  return !refuse_;
}

void SimPreferences::set_value(const std::string& application, const std::string& key,
                               std::optional<CFPropertyValue> v) {
  std::lock_guard lock(mutex_);
  if (v)
    domains_[application][key] = std::move(*v);
  else
    domains_[application].erase(key);
}

std::optional<CFPropertyValue> SimPreferences::value(const std::string& application,
                                                     const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto d = domains_.find(application);
  if (d == domains_.end()) return std::nullopt;
  auto it = d->second.find(key);
  if (it == d->second.end()) return std::nullopt;
  return it->second;
}

void SimPreferences::set_refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

std::size_t SimPreferences::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t SimPreferences::synchronizations() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

}  // namespace pelu::platform::sim
