#pragma once
// The diagnostics zip archive: "info.txt" and the program's log files, each entry
// deflated at the writer's default level and dated 1980-01-01 00:00:00 (DOS time,
// written as such: no time zone is involved).
//
// Thread: any; the functions share no state.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pelu::shell {

// The paths of the directory's entries whose extension is exactly "log"; entries
// that cannot be read are skipped, and a directory that cannot be listed gives
// none. In listing order.
std::vector<std::filesystem::path> log_files_in(const std::filesystem::path& log_dir);

// Creates the archive at `path` (create, truncate; mode 0666 before the umask) with
// "info.txt" first, then "logs/<name>" for each log file in the given order;
// files whose name is not valid UTF-8 are left out. Any failure removes what was
// written and gives the error's text.
std::expected<void, std::string> write_diagnostics_archive(
    const std::filesystem::path& path, const std::string& info_text,
    const std::vector<std::filesystem::path>& log_files);

}  // namespace pelu::shell
