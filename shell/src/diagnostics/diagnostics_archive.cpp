/*
 * Collects log files from a directory and writes them, with an info text, into one zip file. The
 * archive is built in memory terms first: entries only refer to their bytes, and zip_close does
 * the writing, so the bytes are kept until then. Any failure after the file is created discards
 * the archive and removes the file.
 */
#include "pelu/shell/diagnostics/diagnostics_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "pelu/base/utf8.h"

namespace pelu::shell {

namespace {

// 1980-01-01 00:00:00, the first moment DOS time can hold: date bits
// (year - 1980) << 9 | month << 5 | day, time bits all zero.
constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTimeMidnight = 0;

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

// Adds one entry from bytes that stay alive until the archive is closed.
std::expected<void, std::string> add_entry(zip_t* archive, const std::string& name,
                                           const std::string& bytes) {
  // The final 0 leaves the bytes with the caller; libzip neither copies nor frees them.
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (!source) return std::unexpected(zip_error_text(archive));
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes over the source only on success, so after a failure it must be freed
    // here.
    zip_source_free(source);
    return std::unexpected(zip_error_text(archive));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, i, kDosTimeMidnight, kDosDate1980, 0) != 0) {
    return std::unexpected(zip_error_text(archive));
  }
  return {};
}

}  // namespace

// A directory that cannot be opened gives an empty list, and an error midway keeps the paths found
// so far. The order is whatever the file system yields.
std::vector<std::filesystem::path> log_files_in(const std::filesystem::path& log_dir) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return paths;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    // The match is exact: "a.log" is taken, while "a.log.1" has the extension ".1" and is passed
    // over.
    if (path.extension() == ".log") paths.push_back(path);
  }
  return paths;
}

std::expected<void, std::string> write_diagnostics_archive(
    const std::filesystem::path& path, const std::string& info_text,
    const std::vector<std::filesystem::path>& log_files) {
  // Creating the file with open first gives an errno text for the error message; zip_open then
  // starts afresh on the empty file because of ZIP_TRUNCATE.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  ::close(fd);
  // From here on a failure leaves no part of an archive behind.
  auto fail = [&path](std::string error) -> std::expected<void, std::string> {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(std::move(error));
  };

  int error_code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_TRUNCATE, &error_code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  // The entries' bytes must live until zip_close has written them.
  std::vector<std::unique_ptr<std::string>> contents;
  auto add = [&](const std::string& name, std::string bytes) {
    contents.push_back(std::make_unique<std::string>(std::move(bytes)));
    return add_entry(archive, name, *contents.back());
  };
  if (auto r = add("info.txt", info_text); !r) {
    zip_discard(archive);
    return fail(r.error());
  }
  for (const auto& file : log_files) {
    const std::string name = file.filename().string();
    // Entry names are declared as UTF-8, so a file whose name is not valid UTF-8 is left out
    // without failing the export.
    if (name.empty() || !utf8_valid(name)) continue;
    auto bytes = read_whole(file);
    if (!bytes) {
      zip_discard(archive);
      return fail(bytes.error());
    }
    if (auto r = add("logs/" + name, std::move(*bytes)); !r) {
      zip_discard(archive);
      return fail(r.error());
    }
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open: its error text must be read before zip_discard
    // frees it.
    std::string text = zip_error_text(archive);
    zip_discard(archive);
    return fail(text);
  }
  return {};
}

}  // namespace pelu::shell
