#include "pelu/shell/app/config.h"

#include <QImage>
#include <algorithm>

namespace pelu::shell {

const std::vector<std::string>& page_commands() {
  static const std::vector<std::string> commands = {"desktop_audio_capabilities",
                                                    "desktop_audio_list_sources",
                                                    "desktop_audio_start",
                                                    "desktop_audio_stop",
                                                    "desktop_call_prompt",
                                                    "desktop_connect",
                                                    "desktop_connect_close",
                                                    "desktop_connect_info",
                                                    "desktop_dictation_answer",
                                                    "desktop_dictation_free_fn_key",
                                                    "desktop_dictation_get_settings",
                                                    "desktop_dictation_listen",
                                                    "desktop_dictation_open_permission_settings",
                                                    "desktop_dictation_record",
                                                    "desktop_dictation_result",
                                                    "desktop_dictation_set_enabled",
                                                    "desktop_dictation_status",
                                                    "desktop_open_external",
                                                    "desktop_probe",
                                                    "desktop_recording_listen",
                                                    "desktop_recording_muted",
                                                    "desktop_set_recording_active"};
  return commands;
}

std::vector<fw::StaticGrant> static_grants() { return packed_static_grants(); }

std::expected<void, std::string> check_static_grants(const std::vector<fw::StaticGrant>& grants) {
  const auto& commands = page_commands();
  for (const auto& grant : grants) {
    for (const auto& permission : grant.permissions) {
      if (permission == fw::kCoreDefaultPermission) continue;
      bool known = std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
        return fw::allow_permission(c) == permission || fw::deny_permission(c) == permission;
      });
      if (!known)
        return std::unexpected("capability " + grant.identifier + ": unknown permission " +
                               permission);
    }
  }
  return {};
}

std::vector<std::uint8_t> default_window_icon_rgba() {
  // The 32-pixel icon is packed with the local pages' build; decode it to pixels.
  extern const unsigned char kIcon32Png[];
  extern const unsigned int kIcon32PngSize;
  QImage image;
  image.loadFromData(kIcon32Png, static_cast<int>(kIcon32PngSize), "PNG");
  image = image.convertToFormat(QImage::Format_RGBA8888).scaled(32, 32);
  std::vector<std::uint8_t> rgba(std::size_t{32} * 32 * 4, 0);
  if (image.isNull()) return rgba;
  for (int y = 0; y < 32; ++y) {
    const uchar* line = image.constScanLine(y);
    std::copy(line, line + std::ptrdiff_t{32} * 4, rgba.begin() + std::ptrdiff_t{y} * 32 * 4);
  }
  return rgba;
}

std::expected<fw::AppConfig, std::string> build_config() {
  fw::AppConfig config;
  config.package = {std::string(kProductName), std::string(kVersion), std::string(kDescription),
                    std::string(kPackageName), std::string(kBundleIdentifier)};
  config.csp = std::string(kContentSecurityPolicy);
  config.assets = fw::AssetStore(local_asset_entries(), config.csp);
  config.default_window_icon_rgba = default_window_icon_rgba();
  config.commands = page_commands();
  config.grants = static_grants();
  if (auto checked = check_static_grants(config.grants); !checked)
    return std::unexpected(checked.error());
  for (const auto& key : config.assets.keys()) {
    if (!config.assets.bytes(key)) return std::unexpected("local page does not decompress: " + key);
  }
  return config;
}

}  // namespace pelu::shell
