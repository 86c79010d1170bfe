#pragma once
// The program's log file: "<product>.log" in a folder, at most max_bytes long,
// rotated to "<product>_YYYY-MM-DD_HH-MM-SS.log" (UTC) with keep_rotated files
// kept besides the current one.
//
// Thread: not thread-safe by itself; the facade calls each sink for one record at
// a time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "pelu/log/log.h"

namespace pelu::log {

class RotatingFileSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  RotatingFileSink(
      std::filesystem::path folder, std::string product, std::uintmax_t max_bytes, int keep_rotated,
      Clock clock = [] { return std::chrono::system_clock::now(); });
  ~RotatingFileSink();
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  // Appends one line (a line break is added). Write errors are dropped: logging
  // must never stop the program.
  void write_line(const std::string& line);

  std::filesystem::path current_path() const { return folder_ / (product_ + ".log"); }

 private:
  void open();
  void rotate();

  std::filesystem::path folder_;
  std::string product_;
  std::uintmax_t max_bytes_;
  int keep_rotated_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// The rotated file name for a time: "<product>_YYYY-MM-DD_HH-MM-SS.log" in UTC.
std::string rotated_file_name(const std::string& product, std::chrono::system_clock::time_point t);

}  // namespace pelu::log
