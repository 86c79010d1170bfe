/*
 * Turns a point in time and a snapshot of the application's state into the texts of a diagnostics
 * export: the timestamp, the archive's file name and the info text. Both time formats go through
 * utc_parts, so they agree on the calendar date whatever the local time zone is.
 */
#include "pelu/shell/diagnostics/diagnostics_info.h"

#include <fmt/format.h>

namespace pelu::shell {

namespace {

// Month and day count from 1; hours, minutes and seconds count from 0.
struct UtcParts {
  int year;
  unsigned month, day;
  long hours, minutes, seconds;
};

// Calendar date and time of day in UTC, by arithmetic on the time point alone (no
// time zone is consulted).
UtcParts utc_parts(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: half a second before the epoch becomes
  // 23:59:59 on 1969-12-31, not midnight of the next day.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  // The rest of the day lies between 0 and 86399 seconds; 32822 splits into 9 h, 7 min and 2 s.
  const hh_mm_ss time{secs - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(time.hours().count()),
          static_cast<long>(time.minutes().count()),
          static_cast<long>(time.seconds().count())};
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point utc) {
  const UtcParts p = utc_parts(utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", p.year, p.month, p.day, p.hours,
                     p.minutes, p.seconds);
}

// The name stops at the minute and has no colons: 2024-03-05 09:07:02 gives
// "Pelu-Med-Diagnose-2024-03-05_0907.zip". Two exports within a minute therefore get the same name
// from here.
std::string diagnostics_archive_name(std::chrono::system_clock::time_point utc) {
  const UtcParts p = utc_parts(utc);
  return fmt::format("Pelu-Med-Diagnose-{:04}-{:02}-{:02}_{:02}{:02}.zip", p.year, p.month, p.day,
                     p.hours, p.minutes);
}

// After the heading, each line is "key: value" in a fixed order. Values are written as they are,
// without escaping.
std::string diagnostics_info_text(const DiagnosticsSnapshot& s,
                                  std::chrono::system_clock::time_point exported_utc) {
  std::string text;
  text += "Pelu-Med desktop diagnostics\n";
  text += "app_version: " + s.app_version + "\n";
  text += "commit: " + s.commit + "\n";
  text += "os: " + s.os_version + " (x86_64)\n";
  text += "server_host: " + s.server_host + "\n";
  text += "server_source: " + std::string(server_source_name(s.server_source)) + "\n";
  text += std::string("recording_active: ") + flag(s.recording_active) + "\n";
  text += std::string("app_audio_capture_running: ") + flag(s.capture_running) + "\n";
  text += std::string("capture_per_process: ") + flag(s.capture_per_process) + "\n";
  text += std::string("capture_endpoint: ") + flag(s.capture_endpoint) + "\n";
  text += "exported_utc: " + utc_timestamp(exported_utc) + "\n";
  return text;
}

}  // namespace pelu::shell
