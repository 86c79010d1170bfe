#pragma once
// The tray's diagnostics export: a zip archive with "info.txt" and the program's
// log files in the Downloads folder, revealed in the file manager, reported by a
// dialog and a log line.
//
// Thread: main thread (inside the tray's menu handler); the dialogs do not block.

#include <chrono>
#include <functional>

#include "pelu/framework/app.h"
#include "pelu/shell/diagnostics/diagnostics_info.h"

namespace pelu::shell {

using UtcClock = std::function<std::chrono::system_clock::time_point()>;

// The program's state for info.txt: the capture backend's capabilities (under the
// supervisor's session lock), ActiveServer, the version, RecordingState, and
// whether a capture session is active.
DiagnosticsSnapshot diagnostics_snapshot(const fw::AppHandle& app);

// Writes the archive and reports the outcome; the clock gives the export's UTC
// time, read once.
void export_diagnostics(const fw::AppHandle& app,
                        const UtcClock& clock = std::chrono::system_clock::now);

}  // namespace pelu::shell
