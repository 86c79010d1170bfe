#include "pelu/shell/main_window/shell_script.h"

#include <utility>

#include "pelu/base/json.h"

namespace pelu::shell {

namespace {

// Placeholders are replaced by JSON literals; the template itself never changes.
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  var desktop = Object.freeze({
    protocolVersion: @PROTOCOL@,
    platform: @PLATFORM@,
    appVersion: @VERSION@,
    serverOrigin: @SERVER@
  });
  if (window.location.origin !== desktop.serverOrigin) return;
  Object.defineProperty(window, '__PELU_DESKTOP__', {
    value: desktop, writable: false, configurable: false, enumerable: false
  });
  var allowed = [desktop.serverOrigin, @AUTH@];
  var pageOpen = window.open.bind(window);
  window.open = function (url, target, features) {
    try {
      var resolved = new URL(String(url), window.location.href);
      if (allowed.indexOf(resolved.origin) !== -1) {
        return pageOpen(resolved.href, target, features);
      }
      var pending = window.__PELU_IPC__.invoke('desktop_open_external', { url: resolved.href });
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
      return null;
    } catch (e) {
      console.warn('Pelu-Med desktop: window.open blocked', e);
      return null;
    }
  };
})();
)JS";

std::string js_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string desktop_shell_script(const ServerPair& urls, std::string_view app_version) {
  const std::pair<std::string_view, std::string> values[] = {
      {"@PROTOCOL@", std::to_string(kProtocolVersion)},
      {"@PLATFORM@", js_string(kPlatformName)},
      {"@VERSION@", js_string(app_version)},
      {"@SERVER@", js_string(origin_text(urls.server_url))},
      {"@AUTH@", js_string(origin_text(urls.auth_url))},
  };
  // One pass over the template, so that no filled-in value is searched again.
  std::string script;
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    std::size_t best = rest.size();
    const std::pair<std::string_view, std::string>* hit = nullptr;
    for (const auto& v : values) {
      if (auto at = rest.find(v.first); at < best) best = at, hit = &v;
    }
    script.append(rest.substr(0, best));
    if (!hit) break;
    script.append(hit->second);
    rest.remove_prefix(best + hit->first.size());
  }
  return script;
}

}  // namespace pelu::shell
