#include <ctime>

#include "pelu/log/log.h"

namespace pelu::log {

std::string format_line(const Record& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     level_name(record.level), record.target, record.message);
}

}  // namespace pelu::log
