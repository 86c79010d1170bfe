#include "pelu/shell/main_window/main_window.h"

#include "pelu/shell/main_window/main_page_load.h"
#include "pelu/shell/main_window/navigation.h"
#include "pelu/shell/main_window/shell_script.h"

namespace pelu::shell {

fw::WindowSpec main_window_spec(const fw::AppHandle& app, const ActiveServer& server,
                                std::string_view app_version,
                                std::optional<std::filesystem::path> downloads_folder) {
  fw::WindowSpec spec;
  spec.label = kMainLabel;
  spec.content = server.server_url;
  spec.title = "Pelu-Med";
  spec.inner_size = {1280, 860};
  spec.min_inner_size = fw::Size{1100, 720};
  spec.initialization_scripts = {
      desktop_shell_script(ServerPair{server.server_url, server.auth_url}, app_version)};

  std::weak_ptr<fw::App> weak = app;
  spec.on_navigation = [weak, server_url = server.server_url,
                        auth_url = server.auth_url](const Url& target) {
    auto live = weak.lock();
    if (!live) return fw::NavigationDecision::Refuse;
    return main_navigation_policy(*live, server_url, auth_url, target);
  };
  spec.on_frame_navigation = main_frame_navigation_policy;
  spec.on_new_window = [weak, server_url = server.server_url,
                        auth_url = server.auth_url](const fw::NewWindowRequest& request) {
    auto live = weak.lock();
    if (!live) return fw::NavigationDecision::Refuse;
    return main_new_window_policy(*live, server_url, auth_url, request);
  };
  spec.on_download = [folder = std::move(downloads_folder)](fw::Window&, fw::DownloadEvent& event) {
    return handle_download(folder, event);
  };
  spec.on_page_load = [weak, server_url = server.server_url, auth_url = server.auth_url](
                          fw::Window&, const Url& page_url, fw::PageLoadEvent event) {
    if (auto live = weak.lock())
      handle_main_page_load(*live, server_url, auth_url, page_url, event);
  };
  // The server's own pages may use the microphone; no other origin may.
  spec.on_microphone_request = [server_url = server.server_url](const Url& origin) {
    return same_origin(origin, server_url);
  };
  spec.on_render_process_gone = [server_url = server.server_url](
                                    fw::Window& window, const fw::RenderProcessGone& gone) {
    handle_main_render_process_gone(window, server_url, gone);
  };
  return spec;
}

}  // namespace pelu::shell
