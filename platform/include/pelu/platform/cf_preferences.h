#pragma once
// Stand-in for the CoreFoundation preference calls that the program makes on other
// applications' domains (the keyboard's "com.apple.HIToolbox"):
// CFPreferencesCopyAppValue, CFPreferencesSetValue and CFPreferencesSynchronize.
// Values are the property-list scalars the program reads and writes.
//
// Thread safety: every call may be made from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pelu::platform {

// A CFNumber read as a 64-bit integer, a CFNumber with a fraction, a CFBoolean or
// a CFString.
using CFPropertyValue = std::variant<std::int64_t, double, bool, std::string>;

// kCFPreferencesCurrentUser / kCFPreferencesAnyHost, the only scope the program uses.
enum class CFPreferencesUser { CurrentUser };
enum class CFPreferencesHost { AnyHost, CurrentHost };

class CFPreferences {
 public:
  virtual ~CFPreferences() = default;
  virtual std::optional<CFPropertyValue> CFPreferencesCopyAppValue(
      const std::string& key, const std::string& application) = 0;
  // None removes the key.
  virtual void CFPreferencesSetValue(const std::string& key,
                                     const std::optional<CFPropertyValue>& value,
                                     const std::string& application, CFPreferencesUser user,
                                     CFPreferencesHost host) = 0;
  virtual bool CFPreferencesSynchronize(const std::string& application, CFPreferencesUser user,
                                        CFPreferencesHost host) = 0;
};

}  // namespace pelu::platform
