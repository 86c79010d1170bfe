#include "pelu/shell/tray_menus/tray_menu.h"

#include "pelu/shell/app/version.h"
#include "pelu/shell/calls/call_watch.h"
#include "pelu/shell/tray_menus/app_menu.h"
#include "pelu/shell/tray_menus/tray_events.h"

namespace pelu::shell {

extern const unsigned char kTrayPng[];
extern const unsigned int kTrayPngSize;

namespace {

using Kind = fw::MenuItemSpec::Kind;

fw::MenuItemSpec item(Kind kind, std::string id, std::string text, bool enabled = true,
                      bool checked = false) {
  fw::MenuItemSpec s;
  s.kind = kind;
  s.id = std::move(id);
  s.text = std::move(text);
  s.enabled = enabled;
  s.checked = checked;
  return s;
}

fw::MenuItemSpec separator() { return item(Kind::Separator, "", ""); }

// A disabled row without an id: it only shows its text.
fw::MenuItemSpec text_row(std::string text) {
  return item(Kind::Normal, "", std::move(text), false);
}

std::string host_or_unknown(const Url& url) { return url.has_host() ? url.host() : "?"; }

}  // namespace

bool is_cloud_server(const Url& server_url) {
  return same_origin_as_text(server_url, kCloudServerUrl);
}
bool is_test_server(const Url& server_url) {
  return same_origin_as_text(server_url, kTestServerUrl);
}

std::optional<std::string> server_info_text(const ActiveServer& server) {
  const std::string host = host_or_unknown(server.server_url);
  switch (server.source) {
    case ServerSource::Managed:
      return "Server: " + host + " (vom Administrator festgelegt)";
    case ServerSource::CommandLine:
      return "Server: " + host + " (Startparameter)";
    case ServerSource::Stored:
      break;
  }
  if (is_cloud_server(server.server_url) || is_test_server(server.server_url)) return std::nullopt;
  return "Server: " + host;
}

std::string test_server_label() {
  auto url = Url::parse(kTestServerUrl);
  return "Testsystem (" + (url ? host_or_unknown(*url) : std::string("?")) + ")";
}

std::vector<fw::MenuItemSpec> tray_menu_items(const TrayMenuInputs& in) {
  const bool stored = in.server.source == ServerSource::Stored;
  std::vector<fw::MenuItemSpec> menu;
  menu.push_back(item(Kind::Normal, kTrayShow, "Pelu-Med anzeigen"));
  menu.push_back(item(Kind::Normal, kTrayDictationEditor, "Diktat-Editor öffnen", false));
  menu.push_back(separator());
  if (auto info = server_info_text(in.server)) menu.push_back(text_row(*info));
  menu.push_back(item(Kind::Check, kTrayServerCloud, "Pelu-Med Cloud", stored,
                      is_cloud_server(in.server.server_url)));
  menu.push_back(item(Kind::Check, kTrayServerTest, test_server_label(), stored,
                      is_test_server(in.server.server_url)));
  menu.push_back(item(Kind::Normal, kTrayServerOther, "Anderen Server\u2026", stored));
  menu.push_back(separator());
  menu.push_back(item(Kind::Check, kTrayCallPrompt, "Anrufe erkennen (Teams, Zoom, Webex, Browser)",
                      true, in.call_prompt_enabled));
  menu.push_back(separator());
  fw::MenuItemSpec about = item(Kind::About, "", "Über Pelu-Med");
  about.about = in.about;
  menu.push_back(std::move(about));
  menu.push_back(text_row("Version " + in.version_label));
  menu.push_back(item(Kind::Normal, kTrayDiagnostics, "Diagnosedaten exportieren\u2026"));
  menu.push_back(separator());
  menu.push_back(item(Kind::Normal, kTrayQuit, "Pelu-Med beenden"));
  return menu;
}

std::vector<std::uint8_t> tray_icon_png() { return {kTrayPng, kTrayPng + kTrayPngSize}; }

fw::TraySpec tray_builder_with_id() {
  fw::TraySpec spec;
  spec.id = kTrayId;
  return spec;
}

fw::TraySpec tray_builder_tooltip(fw::TraySpec builder) {
  builder.tooltip = "Pelu-Med";
  return builder;
}

std::expected<void, std::string> build_tray(const fw::AppHandle& app) {
  auto watch = app->try_state<CallWatch>();
  TrayMenuInputs inputs{active_server(*app), !watch || watch->enabled.load(), version_label(*app),
                        about_metadata(*app)};
  fw::TraySpec spec = tray_builder_tooltip(tray_builder_with_id());
  spec.menu = tray_menu_items(inputs);
  spec.icon_png = tray_icon_png();
  spec.icon_is_template = false;
  spec.menu_on_left_click = true;
  spec.on_menu_event = handle_tray_menu_event_shim;
  // The framework builds the menu together with its icon; the item handles exist
  // from then on, so ServerItems is registered right after.
  auto tray = app->build_tray(std::move(spec));
  if (!tray) return std::unexpected(tray.error().message);
  auto items = std::make_shared<ServerItems>();
  items->cloud = (*tray)->item(kTrayServerCloud);
  items->test = (*tray)->item(kTrayServerTest);
  items->call_prompt = (*tray)->item(kTrayCallPrompt);
  items->dictation_editor = (*tray)->item(kTrayDictationEditor);
  if (!items->cloud || !items->test || !items->call_prompt || !items->dictation_editor) {
    return std::unexpected(std::string("a tray menu item could not be made"));
  }
  app->manage(std::move(items));
  // The framework keeps the icon; others find it by its id.
  return {};
}

}  // namespace pelu::shell
