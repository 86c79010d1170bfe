#pragma once
// Simulated managed preferences: what an administrator forces, per preference
// domain and key.
//
// Control side for tests: force a value in a domain (any JSON value, also one of
// the wrong type), lift it again, and read back every question the code asked
// (key and domain, in order), so that a test can see that the code looked in its
// own domain.
//
// Thread safety: any thread; one mutex guards the model.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelu/platform/managed_preferences.h"

namespace pelu::platform::sim {

class SimManagedPreferences final : public ManagedPreferences {
 public:
  struct Lookup {
    std::string key;
    std::string domain;
    friend bool operator==(const Lookup&, const Lookup&) = default;
  };

  void force(const std::string& domain, const std::string& key, nlohmann::json value);
  void lift(const std::string& domain, const std::string& key);
  std::vector<Lookup> lookups() const;

  bool app_value_is_forced(const std::string& key, const std::string& domain) const override;
  std::optional<nlohmann::json> copy_app_value(const std::string& key,
                                               const std::string& domain) const override;

 private:
  mutable std::mutex mutex_;  // guards forced_, lookups_
  std::map<std::pair<std::string, std::string>, nlohmann::json> forced_;  // key: domain, key
  mutable std::vector<Lookup> lookups_;
};

}  // namespace pelu::platform::sim
