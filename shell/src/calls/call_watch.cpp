/*
 * Creates the shared call watch state; if the settings store cannot be opened, the watch starts
 * enabled.
 */
#include "pelu/shell/calls/call_watch.h"

#include "pelu/shell/server/server.h"

namespace pelu::shell {

void register_call_watch(fw::App& app) {
  auto store = settings_store_builder(app);
  const bool enabled = !store || stored_flag(**store, "call_prompt_enabled");
  app.manage(std::make_shared<CallWatch>(enabled));
}

}  // namespace pelu::shell
