/*
 * Asks the call prompt panel to close, if one exists.
 */
#include "pelu/shell/call_prompt.h"

namespace pelu::shell {

void close_call_prompt(const fw::AppHandle& app) {
  if (auto window = app->get_window(kCallPromptLabel)) (void)window->close();
}

}  // namespace pelu::shell
