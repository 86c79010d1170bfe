#include "pelu/log/rotating_file_sink.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

namespace pelu::log {

namespace fs = std::filesystem;

std::string rotated_file_name(const std::string& product, std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", product, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

RotatingFileSink::RotatingFileSink(fs::path folder, std::string product, std::uintmax_t max_bytes,
                                   int keep_rotated, Clock clock)
    : folder_(std::move(folder)),
      product_(std::move(product)),
      max_bytes_(max_bytes),
      keep_rotated_(keep_rotated),
      clock_(std::move(clock)) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  open();
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

void RotatingFileSink::open() {
  file_ = std::fopen(current_path().c_str(), "ab");
  std::error_code ec;
  auto size = fs::file_size(current_path(), ec);
  size_ = ec ? 0 : size;
}

void RotatingFileSink::write_line(const std::string& line) {
  std::uintmax_t bytes = line.size() + 1;
  // A record larger than the limit still goes into a fresh, empty file.
  if (size_ > 0 && size_ + bytes > max_bytes_) rotate();
  if (!file_) open();
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += bytes;
}

void RotatingFileSink::rotate() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Rotated files are "<product>_<stamp>.log"; their stamps sort as text.
  std::vector<std::string> rotated;
  std::error_code ec;
  const std::string prefix = product_ + "_";
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
      rotated.push_back(name);
    }
  }
  std::sort(rotated.begin(), rotated.end());
  std::size_t keep_before = keep_rotated_ > 0 ? static_cast<std::size_t>(keep_rotated_ - 1) : 0;
  while (rotated.size() > keep_before) {
    fs::remove(folder_ / rotated.front(), ec);
    rotated.erase(rotated.begin());
  }
  // Two rotations within one second would collide; the later file then takes the
  // next free second so that nothing is overwritten and the order stays right.
  auto t = clock_();
  fs::path target = folder_ / rotated_file_name(product_, t);
  for (int i = 0; i < 3600 && fs::exists(target, ec); ++i) {
    t += std::chrono::seconds(1);
    target = folder_ / rotated_file_name(product_, t);
  }
  fs::rename(current_path(), target, ec);
  open();
}

}  // namespace pelu::log
