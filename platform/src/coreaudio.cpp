#include "pelu/platform/coreaudio.h"

#include <atomic>

namespace pelu::platform {

struct CFStringOpaque {
  std::string text;
};

CFStringRef cf_string_create(std::string_view utf8) {
  return new CFStringOpaque{std::string(utf8)};
}

std::string cf_string_utf8(CFStringRef string) { return string ? string->text : std::string(); }

void CFRelease(CFStringRef string) { delete string; }

CATapDescription CATapDescription::initMonoMixdownOfProcesses(NSObject processes) {
  CATapDescription d;
  d.processes = std::move(processes);
  d.mono = true;
  return d;
}

CATapDescription CATapDescription::initMonoGlobalTapButExcludeProcesses(NSObject processes) {
  CATapDescription d;
  d.processes = std::move(processes);
  d.exclusive = true;
  d.mono = true;
  return d;
}

}  // namespace pelu::platform
