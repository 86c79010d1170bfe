#pragma once
// The administrator's forced preferences of the application's domain.
//
// On this platform they are a JSON object of forced values in a file:
// /etc/pelu-med/managed-preferences.json, or the file that the environment
// variable PELU_MANAGED_PREFERENCES names. A key present in the object is forced.
//
// Thread-safe: values are read from the file at each call.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelu::platform {

class ManagedPreferences {
 public:
  virtual ~ManagedPreferences() = default;
  // True when the administrator forces the key in the application's domain.
  virtual bool app_value_is_forced(const std::string& key, const std::string& domain) const = 0;
  // The forced value; none when it is not set.
  virtual std::optional<nlohmann::json> copy_app_value(const std::string& key,
                                                       const std::string& domain) const = 0;
};

class FileManagedPreferences final : public ManagedPreferences {
 public:
  // The file from PELU_MANAGED_PREFERENCES, else /etc/pelu-med/managed-preferences.json.
  static std::filesystem::path default_path();
  explicit FileManagedPreferences(std::filesystem::path path = default_path())
      : path_(std::move(path)) {}

  bool app_value_is_forced(const std::string& key, const std::string& domain) const override;
  std::optional<nlohmann::json> copy_app_value(const std::string& key,
                                               const std::string& domain) const override;

 private:
  nlohmann::json read() const;
  std::filesystem::path path_;
};

}  // namespace pelu::platform
