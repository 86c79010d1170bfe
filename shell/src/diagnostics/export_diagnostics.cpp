/*
 * Gathers the application's state and log files into a zip in the Downloads folder and tells the
 * user how it went. export_diagnostics checks the folders, takes the snapshot, picks a free file
 * name, writes the archive and reveals it. Each failing step ends the export through
 * report_failure, so the user sees exactly one dialog from here.
 */
#include "pelu/shell/diagnostics/export_diagnostics.h"

#include <algorithm>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/log/log.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/diagnostics/diagnostics_archive.h"
#include "pelu/shell/main_window/navigation.h"
#include "pelu/shell/recording/recording_state.h"

namespace pelu::shell {

namespace {

constexpr const char* kTargetTray = "pelu_med_desktop_lib::tray";
constexpr const char* kTargetDiagnostics = "pelu_med_desktop_lib::diagnostics";

// The cause goes to the log only; the dialog shows a general sentence.
void report_failure(const fw::AppHandle& app, const std::string& error) {
  pelu::log::warn(kTargetTray, "diagnostics export failed: {}", error);
  fw::MessageDialog dialog;
  dialog.kind = fw::DialogKind::Error;
  dialog.title = "Diagnosedaten";
  dialog.message = "Die Diagnosedaten konnten nicht gespeichert werden.";
  app->dialogs().message(std::move(dialog));
}

void report_success(const fw::AppHandle& app, const std::filesystem::path& archive) {
  fw::MessageDialog dialog;
  dialog.kind = fw::DialogKind::Info;
  dialog.title = "Diagnosedaten gespeichert";
  dialog.message =
      "\u201E" + archive.filename().string() +
      "\u201C liegt im Download-Ordner. Bitte schicken Sie die Datei an das Pelu-Med-Team. Sie "
      "enthält nur technische Protokolle der Desktop-App \u2013 keine Gesprächsinhalte, "
      "Transkripte oder Patientendaten.";
  app->dialogs().message(std::move(dialog));
}

}  // namespace

// Audio and recording state may not be managed; their fields then keep the defaults of
// DiagnosticsSnapshot. Server, version and commit are filled in either way.
DiagnosticsSnapshot diagnostics_snapshot(const fw::AppHandle& app) {
  DiagnosticsSnapshot s;
  auto audio = app->try_state<audio_capture::AudioState>();
  if (audio) {
    const audio_capture::Capabilities caps = audio->supervisor().capabilities();
    s.os_version = caps.os_version;
    s.capture_per_process = caps.per_process;
    s.capture_endpoint = caps.endpoint;
  }
  const ActiveServer& server = active_server(*app);
  s.app_version = app_version(*app);
  s.commit = build_commit_id();
  // A server address without a host is shown as "?", so the line in the info text is not left
  // blank.
  s.server_host = server.server_url.has_host() ? server.server_url.host() : "?";
  s.server_source = server.source;
  if (auto recording = app->try_state<RecordingState>())
    s.recording_active = recording->is_active();
  if (audio) s.capture_running = audio->supervisor().is_active();
  return s;
}

void export_diagnostics(const fw::AppHandle& app, const UtcClock& clock) {
  const std::filesystem::path log_dir = app->paths().log_dir;
  if (log_dir.empty()) return report_failure(app, "the log directory is not known");
  const auto& downloads = app->paths().download_dir;
  if (!downloads || downloads->empty())
    return report_failure(app, "the Downloads folder is not known");

  // The clock is read once, so the file name and the exported_utc line describe the same moment.
  const auto now = clock();
  const DiagnosticsSnapshot snapshot = diagnostics_snapshot(app);
  std::vector<std::filesystem::path> logs = log_files_in(log_dir);
  // Directory order is unspecified; sorting gives the archive's log entries a stable order.
  std::sort(logs.begin(), logs.end());

  // The path found here is the one written, revealed and named in the dialog; it can differ from
  // the plain archive name when that is taken.
  auto free_path = unique_download_path(*downloads, diagnostics_archive_name(now));
  if (!free_path) return report_failure(app, free_path.error());
  const std::filesystem::path& archive = *free_path;
  if (auto r = write_diagnostics_archive(archive, diagnostics_info_text(snapshot, now), logs); !r) {
    return report_failure(app, r.error());
  }
  pelu::log::info(kTargetDiagnostics, "diagnostics exported: log_files={}", logs.size());

  std::error_code ec;
  // Revealing the file is an extra: if the path cannot be resolved or the opener fails, the
  // archive is still there and success is reported.
  const auto resolved = std::filesystem::canonical(archive, ec);
  if (!ec) (void)app->opener().reveal_path(resolved);
  report_success(app, archive);
}

}  // namespace pelu::shell
