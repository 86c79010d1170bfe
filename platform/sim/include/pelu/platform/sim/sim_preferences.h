#pragma once
// The simulated preference domains of other applications (CFPreferences), with
// "com.apple.HIToolbox" among them. Values written with CFPreferencesSetValue are
// pending until CFPreferencesSynchronize stores them, which is what a read then
// sees (a read also sees pending values, as the real cache does). Writes can be
// refused: the value stays as it was and the synchronisation answers false, as
// when the domain is managed or the file cannot be written.
//
// Thread safety: every member may be called from any thread; one mutex guards the
// model.

#include <map>
#include <mutex>
#include <string>

#include "pelu/platform/cf_preferences.h"

namespace pelu::platform::sim {

inline constexpr const char* kHIToolboxDomain = "com.apple.HIToolbox";
inline constexpr const char* kAppleFnUsageType = "AppleFnUsageType";

class SimPreferences final : public CFPreferences {
 public:
  std::optional<CFPropertyValue> CFPreferencesCopyAppValue(const std::string& key,
                                                           const std::string& application) override;
  void CFPreferencesSetValue(const std::string& key, const std::optional<CFPropertyValue>& value,
                             const std::string& application, CFPreferencesUser user,
                             CFPreferencesHost host) override;
  bool CFPreferencesSynchronize(const std::string& application, CFPreferencesUser user,
                                CFPreferencesHost host) override;

  // --- control side ---
  void set_value(const std::string& application, const std::string& key,
                 std::optional<CFPropertyValue> value);
  std::optional<CFPropertyValue> value(const std::string& application,
                                       const std::string& key) const;
  void set_refuse_writes(bool refuse);
  std::size_t writes() const;
  std::size_t synchronizations() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::map<std::string, CFPropertyValue>> domains_;
  bool refuse_ = false;
  std::size_t writes_ = 0;
  std::size_t syncs_ = 0;
};

}  // namespace pelu::platform::sim
