#pragma once
// The main window's page-load hook.
//
// Thread: the framework calls it on the main thread.

#include "pelu/framework/app.h"
#include "pelu/url/url.h"

namespace pelu::shell {

// Load started: the page that goes away loses its recording. Load finished on a
// server page: a sign-in round trip (if one was recorded) is reported to
// dictation, and the login-cookie keeper runs once.
void handle_main_page_load(fw::App& app, const Url& server_url, const Url& auth_url,
                           const Url& page_url, fw::PageLoadEvent event);

// The main window's web content process ended (a crash, a kill): the window would
// stay blank, so the warning names how it ended and the server's page loads again.
void handle_main_render_process_gone(fw::Window& window, const Url& server_url,
                                     const fw::RenderProcessGone& gone);

}  // namespace pelu::shell
