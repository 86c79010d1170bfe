#include "pelu/shell/navigation.h"

#include "pelu/log/log.h"

namespace pelu::shell {

namespace {
constexpr std::string_view kTarget = "pelu_med_desktop_lib::navigation";
}

void open_external_url(fw::App& app, const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "https" || scheme == "http" || scheme == "mailto") {
    if (auto r = app.opener().open_url(url.str()); !r) {
      pelu::log::warn(kTarget, "could not open external {} URL: {}", scheme, r.error());
    }
    return;
  }
  pelu::log::warn(kTarget, "blocked navigation to {}: scheme", scheme);
}

}  // namespace pelu::shell
