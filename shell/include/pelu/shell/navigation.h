#pragma once
// Where the shell's web views may go, and the one way to open a link outside.

#include "pelu/common/url.h"
#include "pelu/framework/app.h"

namespace pelu::shell {

// Hands https, http and mailto URLs to the system's opener; any other scheme is
// refused with a warning. Any thread.
void open_external_url(fw::App& app, const Url& url);

}  // namespace pelu::shell
