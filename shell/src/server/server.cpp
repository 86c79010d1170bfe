#include "pelu/shell/server/server.h"

#include <cstdio>
#include <cstdlib>

#include "pelu/base/utf8.h"
#include "pelu/log/log.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/connect/connect_window.h"

namespace pelu::shell {

namespace {

constexpr std::string_view kTargetServer = "pelu_med_desktop_lib::server";
constexpr std::string_view kTargetManaged = "pelu_med_desktop_lib::managed";

// The code points of Unicode's White_Space property in UTF-8, so that a pasted
// no-break space or ideographic space around an address counts as white space.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c0 == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = white_space_at(s, 0)) s.remove_prefix(n);
  for (;;) {
    std::size_t cut = 0;
    for (std::size_t n = 1; n <= 3 && n <= s.size() && cut == 0; ++n) {
      if (white_space_at(s, s.size() - n) == n) cut = n;
    }
    if (cut == 0) return s;
    s.remove_suffix(cut);
  }
}

// The identity server runs under the name "auth." in front of the server's name.
// An address (IPv4, or IPv6 in brackets) has no names beneath it: there the
// identity server is taken to be on the same address, over https on its default
// port; `--auth` names another one.
std::string derived_auth_origin(const Url& server) {
  if (is_local_host(server.host())) return local_auth_origin();
  if (server.host_is_ip_address()) return "https://" + server.host() + "/";
  return "https://auth." + server.host() + "/";
}

}  // namespace

std::string_view server_source_name(ServerSource s) {
  switch (s) {
    case ServerSource::Managed:
      return "managed";
    case ServerSource::CommandLine:
      return "command_line";
    case ServerSource::Stored:
      return "stored";
  }
  return "stored";
}

bool is_local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

std::string local_auth_origin() { return "http://localhost:8081/"; }

std::expected<ServerPair, std::string> validate_server_url(std::string_view text) {
  auto url = Url::parse_strict(trim(text));
  if (!url) return std::unexpected("invalid server URL: " + url.error());
  if (!url->has_host()) return std::unexpected(std::string("server URL has no host"));
  const bool local = is_local_host(url->host());
  if (!(url->scheme() == "https" || (url->scheme() == "http" && local))) {
    return std::unexpected("server URL must be https (got " + url->scheme() + ")");
  }
  if (url->path() != "/" || url->query() || url->fragment()) {
    return std::unexpected(
        std::string("server URL must be an origin without path, query or fragment"));
  }
  auto auth = Url::parse_strict(derived_auth_origin(*url));
  if (!auth) return std::unexpected("cannot derive auth origin: " + auth.error());
  return ServerPair{*url, *auth};
}

std::expected<ServerPair, ConnectError> normalize_server_address(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(ConnectError::Empty);
  std::string full =
      t.find("://") != std::string_view::npos ? std::string(t) : "https://" + std::string(t);
  auto url = Url::parse_strict(full);
  if (!url) return std::unexpected(ConnectError::Invalid);
  if (url->scheme() != "http" && url->scheme() != "https")
    return std::unexpected(ConnectError::NotHttps);
  if (!url->username().empty() || !url->password().empty() || !url->has_host()) {
    return std::unexpected(ConnectError::Invalid);
  }
  auto validated = validate_server_url(origin_text(*url));
  if (validated) return *validated;
  return std::unexpected(url->scheme() == "http" ? ConnectError::NotHttps : ConnectError::Invalid);
}

std::expected<std::shared_ptr<fw::SettingsStore>, std::string> settings_store_builder(
    fw::App& app) {
  return app.store(std::string(kSettingsFile));
}

std::expected<void, std::string> store_server_url(fw::App& app, std::string_view text) {
  auto validated = validate_server_url(text);
  if (!validated) return std::unexpected(validated.error());
  auto store = settings_store_builder(app);
  if (!store) return std::unexpected(store.error());
  (*store)->set("server_url", origin_text(validated->server_url));
  return (*store)->save();
}

std::optional<std::string> cli_arg_value(const std::vector<std::string>& args,
                                         std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
      return a.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> cli_arg_value(fw::App& app, std::string_view name) {
  return cli_arg_value(app.args(), name);
}

const ActiveServer& active_server(fw::App& app) {
  auto s = app.try_state<ActiveServer>();
  if (!s) {
    std::fprintf(stderr, "state not managed for ActiveServer\n");
    std::abort();
  }
  return *s;
}

bool stored_flag(fw::SettingsStore& store, const std::string& key) {
  auto v = store.get(key);
  return !(v && v->is_boolean()) || v->get<bool>();
}

std::expected<bool, std::string> choose_server(const fw::AppHandle& app,
                                               const platform::ManagedPreferences& prefs) {
  const std::string domain(app->package().identifier);
  std::optional<std::string> managed;
  if (prefs.app_value_is_forced("server_url", domain)) {
    auto v = prefs.copy_app_value("server_url", domain);
    if (v && v->is_string()) {
      managed = utf8_lossy(v->get<std::string>());
    } else {
      pelu::log::warn(kTargetManaged, "managed server_url is not a string; ignored");
    }
  }
  auto store = settings_store_builder(*app);
  if (!store) return std::unexpected(store.error());
  std::optional<std::string> stored;
  if (auto v = (*store)->get("server_url"); v && v->is_string()) stored = v->get<std::string>();
  std::optional<std::string> cli = cli_arg_value(*app, "--server");

  std::optional<std::pair<ServerPair, ServerSource>> chosen;
  if (managed) {
    auto r = normalize_server_address(*managed);
    if (r)
      chosen = {{*r, ServerSource::Managed}};
    else
      pelu::log::warn(kTargetServer, "managed server URL rejected: {}",
                      connect_error_code(r.error()));
  }
  if (!chosen && cli) {
    auto r = validate_server_url(*cli);
    if (!r) return std::unexpected(r.error());
    chosen = {{*r, ServerSource::CommandLine}};
  }
  if (!chosen && stored) {
    auto r = validate_server_url(*stored);
    if (r)
      chosen = {{*r, ServerSource::Stored}};
    else
      pelu::log::warn(kTargetServer, "stored server URL rejected: {}", r.error());
  }
  if (!chosen) {
    pelu::log::info("pelu_med_desktop_lib", "pelu-med desktop {} starting; no server chosen yet",
                    version_label(*app));
    if (auto w = open_connect_window(app); !w) return std::unexpected(w.error());
    return false;
  }
  auto [pair, source] = *chosen;
  if (auto auth = cli_arg_value(*app, "--auth")) {
    auto url = Url::parse_strict(*auth);
    if (!url) return std::unexpected("invalid auth URL: " + url.error());
    if (url->path() != "/" || url->query() || url->fragment()) {
      return std::unexpected(
          std::string("auth URL must be an origin without path, query or fragment"));
    }
    pair.auth_url = *url;
  }
  pelu::log::info("pelu_med_desktop_lib", "pelu-med desktop {} starting; server host: {} ({})",
                  version_label(*app), pair.server_url.has_host() ? pair.server_url.host() : "?",
                  server_source_name(source));
  app->manage(std::make_shared<ActiveServer>(ActiveServer{pair.server_url, pair.auth_url, source}));
  return true;
}

}  // namespace pelu::shell
