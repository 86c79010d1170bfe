#include "pelu/shell/main_window/main_page_load.h"

#include "pelu/log/log.h"
#include "pelu/shell/main_window/login_cookie.h"
#include "pelu/shell/main_window/login_round_trip.h"
#include "pelu/shell/recording/recording_guards.h"

namespace pelu::shell {

void handle_main_page_load(fw::App& app, const Url& server_url, const Url& auth_url,
                           const Url& page_url, fw::PageLoadEvent event) {
  if (event == fw::PageLoadEvent::Started) {
    // The framework reports the start of loads that replace the document only (not
    // a download, a same-document navigation or a link handed to the system): the
    // page that owned the recording goes away.
    stop_recording(app, audio_capture::StopReason::PageUnloaded);
    return;
  }
  if (!same_origin(page_url, server_url)) return;
  if (auto trip = app.try_state<LoginRoundTrip>(); trip && trip->take()) trip->login_changed();
  auto realm_url = auth_url.join(kRealmPath);
  if (!realm_url) return;
  start_login_cookie_keeper(app.handle(), *realm_url);
}

void handle_main_render_process_gone(fw::Window& window, const Url& server_url,
                                     const fw::RenderProcessGone& gone) {
  pelu::log::warn("pelu_med_desktop_lib::navigation",
                  "main page renderer ended: status={} exit_code={}; loading the server page again",
                  fw::render_process_status_name(gone.status), gone.exit_code);
  if (auto r = window.navigate(server_url); !r) {
    pelu::log::warn("pelu_med_desktop_lib::navigation", "main page not loaded again: {}",
                    r.error());
  }
}

}  // namespace pelu::shell
