#pragma once
// Simulated operating-system version; tests choose it.
//
// Thread safety: any thread; the version is read and written atomically as a whole.

#include <mutex>

#include "pelu/platform/os_version.h"

namespace pelu::platform::sim {

class SimOsVersion final : public OsVersion {
 public:
  explicit SimOsVersion(NSOperatingSystemVersion version = {15, 4, 0}) : version_(version) {}
  void set(NSOperatingSystemVersion version) {
    std::lock_guard lock(mutex_);
    version_ = version;
  }
  NSOperatingSystemVersion operatingSystemVersion() const override {
    std::lock_guard lock(mutex_);
    return version_;
  }

 private:
  mutable std::mutex mutex_;  // guards version_
  NSOperatingSystemVersion version_;
};

}  // namespace pelu::platform::sim
