/*
 * Looks up the managed dictation services, empty when none are held, and asks them whether
 * insertion is permitted; either grant is enough.
 */
#include "pelu/shell/dictation/dictation_services.h"

#include "pelu/framework/app.h"

namespace pelu::shell {

DictationServices dictation_services(fw::App& app) {
  if (auto s = app.try_state<DictationServices>()) return *s;
  return {};
}

bool insert_permission_granted(const DictationServices& services) {
  if (!services.trust) return false;
  return services.trust->AXIsProcessTrusted() || services.trust->CGPreflightPostEventAccess();
}

}  // namespace pelu::shell
