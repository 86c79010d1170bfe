#pragma once
// Stand-in for NSProcessInfo's operatingSystemVersion.
//
// Thread safety: may be called from any thread.

#include <cstdint>

namespace pelu::platform {

struct NSOperatingSystemVersion {
  std::int64_t majorVersion;
  std::int64_t minorVersion;
  std::int64_t patchVersion;
};

class OsVersion {
 public:
  virtual ~OsVersion() = default;
  virtual NSOperatingSystemVersion operatingSystemVersion() const = 0;
};

}  // namespace pelu::platform
