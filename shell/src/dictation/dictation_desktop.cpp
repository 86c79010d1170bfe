/*
 * Fetches the managed DictationDesktop, or an empty one if none is managed, and treats text
 * insertion as permitted when either of two system checks agrees.
 */
#include "pelu/shell/dictation/dictation_desktop.h"

namespace pelu::shell {

DictationDesktop dictation_desktop(fw::App& app) {
  if (auto d = app.try_state<DictationDesktop>()) return *d;
  return {};
}

bool insert_permission_granted(const DictationDesktop& desktop) {
  return (desktop.trust && desktop.trust->AXIsProcessTrusted()) ||
         (desktop.events && desktop.events->CGPreflightPostEventAccess());
}

}  // namespace pelu::shell
