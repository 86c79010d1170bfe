#pragma once
// The text "info.txt" of the diagnostics archive and the archive's name: pure
// functions of their inputs and the export's UTC time.

#include <chrono>
#include <string>

#include "pelu/shell/server/server.h"

namespace pelu::shell {

// The state of the program at the export, as info.txt reports it.
struct DiagnosticsSnapshot {
  std::string app_version;
  std::string commit;
  std::string os_version;   // "macOS 15.0.0", from the capture backend's capabilities
  std::string server_host;  // "?" when the server URL has none
  ServerSource server_source = ServerSource::Stored;
  bool recording_active = false;
  bool capture_running = false;
  bool capture_per_process = false;
  bool capture_endpoint = false;
};

// Eleven lines, each ending with a line feed.
std::string diagnostics_info_text(const DiagnosticsSnapshot& snapshot,
                                  std::chrono::system_clock::time_point exported_utc);

// "Pelu-Med-Diagnose-YYYY-MM-DD_HHMM.zip" in UTC.
std::string diagnostics_archive_name(std::chrono::system_clock::time_point utc);

// "YYYY-MM-DDTHH:MM:SSZ"
std::string utc_timestamp(std::chrono::system_clock::time_point utc);

}  // namespace pelu::shell
