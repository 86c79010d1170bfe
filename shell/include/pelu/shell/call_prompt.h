#pragma once
// The call prompt panel's window.

#include "pelu/framework/app.h"

namespace pelu::shell {

inline constexpr const char* kCallPromptLabel = "call-prompt";

// Asks the framework to close the window "call-prompt" when it exists; a failed
// close is ignored. Any thread.
void close_call_prompt(const fw::AppHandle& app);

}  // namespace pelu::shell
