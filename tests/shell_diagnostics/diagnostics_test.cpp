// The diagnostics export: info text, archive name and free names, entries and
// their order, deflate and the 1980 date, the dialogs, the reveal, and failures
// that leave no archive behind.
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

#include "pelu/audio_capture/audio_state.h"
#include "pelu/log/log.h"
#include "pelu/shell/app/version.h"
#include "pelu/shell/diagnostics/diagnostics_archive.h"
#include "pelu/shell/diagnostics/export_diagnostics.h"
#include "pelu/test/temp_dir.h"
#include "tray_fixture.h"

namespace pelu::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Reads the calendar fields as UTC, since sys_days counts from the system clock's epoch without a
// time zone.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// 22:30:05 UTC on 16 December 2026.
const system_clock::time_point kExportTime = at(2026, 12, 16, 22, 30, 5);

// A capture backend without any audio device. Its capabilities are fixed, and start() accepts
// whatever source it is given, so a test can put the supervisor into the running state.
class CapsBackend final : public audio_capture::CaptureBackend {
 public:
  // The snapshot and archive tests expect these values: the system version text, true for
  // capture_per_process and false for capture_endpoint.
  audio_capture::Capabilities capabilities() override { return {"macOS 14.2.1", true, false, {}}; }
  std::expected<std::vector<audio_capture::SourceInfo>, audio_capture::CaptureError> list_sources()
      override {
    return std::vector<audio_capture::SourceInfo>{};
  }
  std::expected<audio_capture::StartedCapture, audio_capture::CaptureError> start(
      std::string_view, std::uint64_t frame_len, std::uint32_t rate_hz,
      audio_capture::CaptureSink sink) override {
    // The sink is held from start to stop, as by a capture that is running, though nothing is sent
    // through it.
    sink_ = std::move(sink);
    return audio_capture::StartedCapture{frame_len, rate_hz};
  }
  std::expected<audio_capture::StopCounts, audio_capture::CaptureError> stop() override {
    sink_.reset();
    return audio_capture::StopCounts{};
  }

 private:
  std::optional<audio_capture::CaptureSink> sink_;
};

// Makes missing parent folders first and replaces a file that is already there.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so callers that care check for existence
// first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One entry as the central directory and its local header record it.
struct RawEntry {
  std::string name;
  std::uint16_t method = 0, dos_time = 0, dos_date = 0;
  std::uint16_t local_method = 0, local_time = 0, local_date = 0;
  std::uint16_t extra_length = 0, local_extra_length = 0;
};

std::uint16_t u16(const std::string& b, std::size_t at) {
  // The low byte comes first: 0x34 0x82 gives 0x8234. Without the casts to unsigned char, a byte
  // from 0x80 up could be sign-extended and set all the higher bits.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t at) {
  // The upper half is widened before the shift, because a uint16_t is promoted to int and a value
  // from 0x8000 up would leave its range when shifted by 16.
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// Reads the central directory straight from the bytes, so that the stored DOS
// fields are checked as written (a reader's time conversion would go through the
// local time zone).
std::vector<RawEntry> raw_entries(const std::string& zip) {
  std::vector<RawEntry> out;
  // Searched from the back, since the end record follows the entries and the same four bytes could
  // also occur by chance in compressed data.
  const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  std::size_t at = u32(zip, eocd + 16);
  const std::size_t count = u16(zip, eocd + 10);
  // The 46 bytes are the fixed part of a directory entry, ahead of its name. A truncated file or a
  // wrong signature ends the loop early, so the caller sees too few names instead of a read past
  // the end.
  for (std::size_t i = 0; i < count && at + 46 <= zip.size() && u32(zip, at) == 0x02014b50; ++i) {
    RawEntry e;
    e.method = u16(zip, at + 10);
    e.dos_time = u16(zip, at + 12);
    e.dos_date = u16(zip, at + 14);
    const std::size_t name_length = u16(zip, at + 28);
    e.extra_length = u16(zip, at + 30);
    const std::size_t comment_length = u16(zip, at + 32);
    // The directory entry gives the position of the local header, which repeats method, time and
    // date. Both copies are kept because a writer could set them differently.
    const std::size_t local = u32(zip, at + 42);
    e.name = zip.substr(at + 46, name_length);
    e.local_method = u16(zip, local + 8);
    e.local_time = u16(zip, local + 10);
    e.local_date = u16(zip, local + 12);
    e.local_extra_length = u16(zip, local + 28);
    out.push_back(e);
    // Name, extra field and comment vary in length, so the next entry is found by adding all three
    // to the fixed part.
    at += 46 + name_length + e.extra_length + comment_length;
  }
  return out;
}

// The entries' contents through libzip.
std::map<std::string, std::string> contents(const fs::path& path) {
  // An archive that cannot be opened gives an empty map, which fails the callers' comparisons.
  // Names are the keys, so of two entries with the same name the later one would remain.
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // An empty entry has nothing to read and keeps its empty string.
    if (st.size) zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out[st.name] = bytes;
  }
  zip_close(archive);
  return out;
}

std::vector<std::string> names(const std::vector<RawEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  // A directory is listed in no particular order, so the names are sorted to make comparisons
  // stable.
  std::sort(out.begin(), out.end());
  return out;
}

struct Diagnostics : ::testing::Test {
  std::shared_ptr<fw::mock::MockApp> app =
      test::app_with_server(ServerSource::CommandLine, "https://praxis.example:8443", false);
  // A fixed clock makes the archive name and the exported_utc line predictable.
  UtcClock clock = [] { return kExportTime; };
  fs::path logs() const { return app->paths().log_dir; }
  fs::path downloads() const { return *app->paths().download_dir; }

  void SetUp() override {
    // Registered before each test body, so the snapshot takes its system version and capture flags
    // from CapsBackend.
    app->manage(std::make_shared<audio_capture::AudioState>(std::make_unique<CapsBackend>()));
  }
};

TEST(DiagnosticsInfo, ElevenLinesOfTheSnapshotAndTheTime) {
  // The fields are filled by position. After the server source come recording, capture running,
  // per-process and endpoint, so a field inserted in the struct shifts the values behind it.
  DiagnosticsSnapshot s{
      "0.12.0", "1a2b3c4d", "macOS 15.4.0", "praxis.example", ServerSource::Managed, true, false,
      true,     true};
  EXPECT_EQ(diagnostics_info_text(s, kExportTime),
            "Pelu-Med desktop diagnostics\n"
            "app_version: 0.12.0\n"
            "commit: 1a2b3c4d\n"
            "os: macOS 15.4.0 (x86_64)\n"
            "server_host: praxis.example\n"
            "server_source: managed\n"
            "recording_active: true\n"
            "app_audio_capture_running: false\n"
            "capture_per_process: true\n"
            "capture_endpoint: true\n"
            "exported_utc: 2026-12-16T22:30:05Z\n");
}

TEST(DiagnosticsInfo, NamesAndTimesArePaddedAndInUtc) {
  struct Case {
    system_clock::time_point t;
    std::string name, stamp;
  };
  // The cases cover zero padding, the epoch and the last moment of a year. The 999 milliseconds
  // are cut off and not rounded, so 23:59:59.999 stays in 2026 instead of moving on to
  // 2027-01-01T00:00:00Z.
  for (const Case& c : {
           Case{kExportTime, "Pelu-Med-Diagnose-2026-12-16_2230.zip", "2026-12-16T22:30:05Z"},
           Case{at(2027, 1, 2, 3, 4, 5), "Pelu-Med-Diagnose-2027-01-02_0304.zip",
                "2027-01-02T03:04:05Z"},
           Case{at(2026, 12, 31, 23, 59, 59) + milliseconds(999),
                "Pelu-Med-Diagnose-2026-12-31_2359.zip", "2026-12-31T23:59:59Z"},
           Case{system_clock::time_point{}, "Pelu-Med-Diagnose-1970-01-01_0000.zip",
                "1970-01-01T00:00:00Z"},
       }) {
    EXPECT_EQ(diagnostics_archive_name(c.t), c.name);
    EXPECT_EQ(utc_timestamp(c.t), c.stamp);
  }
}

TEST(DiagnosticsInfo, TheTextDoesNotDependOnTheLocalTimeZone) {
  DiagnosticsSnapshot s;
  const char* old = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved = old ? old : "";
  // The two zones lie 24 hours apart in December, at UTC+14 and UTC-10. The export time of 22:30
  // would read 12:30 on the 17th in the first and 12:30 on the 16th in the second, so a local
  // conversion shows in the date.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  const std::string far_east = diagnostics_info_text(s, kExportTime);
  setenv("TZ", "America/Adak", 1);
  tzset();
  const std::string far_west = diagnostics_info_text(s, kExportTime);
  // The zone belongs to the whole process, so it is put back for the tests that follow, including
  // the case where TZ was not set. tzset() makes the C library take up the change.
  old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_EQ(far_east, far_west);
  EXPECT_NE(far_east.find("exported_utc: 2026-12-16T22:30:05Z\n"), std::string::npos);
}

TEST_F(Diagnostics, SnapshotReadsTheProgramsState) {
  const DiagnosticsSnapshot s = diagnostics_snapshot(app);
  EXPECT_EQ(s.app_version, "0.12.0");
  // The commit differs from build to build, so it is compared with the function that supplies it
  // and not with a literal.
  EXPECT_EQ(s.commit, build_commit_id());
  EXPECT_EQ(s.os_version, "macOS 14.2.1");
  EXPECT_EQ(s.server_host, "praxis.example");
  EXPECT_EQ(s.server_source, ServerSource::CommandLine);
  EXPECT_FALSE(s.recording_active);
  EXPECT_FALSE(s.capture_running);
  EXPECT_TRUE(s.capture_per_process);
  EXPECT_FALSE(s.capture_endpoint);

  // The states are changed on the objects that the app holds, and a second snapshot is taken,
  // since the first is a plain copy of values and does not follow them.
  app->try_state<RecordingState>()->set(true);
  auto& supervisor = app->try_state<audio_capture::AudioState>()->supervisor();
  // The backend does not look at the source, so "endpoint" starts although its capabilities report
  // no endpoint capture. The running flag and the capability flag are thus checked independently.
  ASSERT_TRUE(supervisor.start("endpoint", 1600, 16000,
                               [](const audio_capture::CaptureEvent&) { return true; }));
  const DiagnosticsSnapshot busy = diagnostics_snapshot(app);
  EXPECT_TRUE(busy.recording_active);
  EXPECT_TRUE(busy.capture_running);
  // Ends the capture, so that the supervisor is idle when the fixture is torn down.
  supervisor.stop(audio_capture::StopReason::Shutdown);
}

TEST_F(Diagnostics, ArchiveHoldsInfoThenTheLogFilesInNameOrder) {
  pelu::log::Capture captured;
  const std::string current = "[2026-12-16][22:29:00][INFO][pelu_med_desktop_lib] current\n";
  // A million equal bytes compress to very little, which gives the size check below a wide margin.
  const std::string rotated_a(1'000'000, 'a');
  // The files are written in another order than the expected one, so creation order alone would
  // not pass.
  write_file(logs() / "Pelu-Med.log", current);
  write_file(logs() / "Pelu-Med_2026-12-16_20-00-00.log", rotated_a);
  write_file(logs() / "Pelu-Med_2026-12-15_08-00-00.log", "older\n");
  write_file(logs() / "other.log", "other\n");
  write_file(logs() / "notes.txt", "not a log\n");
  write_file(logs() / "upper.LOG", "not lower case\n");
  // The byte 0xff cannot occur in UTF-8, so this name has no valid text form although its
  // extension matches.
  write_file(logs() / std::string("bad-\xff.log"), "not UTF-8\n");

  export_diagnostics(app, clock);

  const fs::path archive = downloads() / "Pelu-Med-Diagnose-2026-12-16_2230.zip";
  ASSERT_TRUE(fs::exists(archive));
  const std::string bytes = read_file(archive);
  const auto entries = raw_entries(bytes);
  // The order is by byte value: the '.' of "Pelu-Med.log" (0x2E) comes before the '_' of the
  // rotated names (0x5F), and a capital P before the o of "other". Neither notes.txt nor upper.LOG
  // is taken.
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"info.txt", "logs/Pelu-Med.log",
                                      "logs/Pelu-Med_2026-12-15_08-00-00.log",
                                      "logs/Pelu-Med_2026-12-16_20-00-00.log", "logs/other.log"}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.local_method, ZIP_CM_DEFLATE) << e.name;
    // A DOS date packs the years since 1980, the month and the day: 0 << 9 | 1 << 5 | 1 = 33,
    // which is 0x21.
    EXPECT_EQ(e.dos_date, 0x21) << e.name;  // 1980-01-01
    EXPECT_EQ(e.dos_time, 0) << e.name;     // 00:00:00
    EXPECT_EQ(e.local_date, 0x21) << e.name;
    EXPECT_EQ(e.local_time, 0) << e.name;
    EXPECT_EQ(e.extra_length, 0) << e.name;  // no second time stamp beside the DOS one
    EXPECT_EQ(e.local_extra_length, 0) << e.name;
  }
  // The limit is 100,000 bytes for more than a million bytes of input. It shows that the data
  // really was compressed, which the method field alone would not prove.
  EXPECT_LT(bytes.size(), rotated_a.size() / 10);  // deflated, not stored

  auto files = contents(archive);
  EXPECT_EQ(files["logs/Pelu-Med.log"], current);
  EXPECT_EQ(files["logs/Pelu-Med_2026-12-16_20-00-00.log"], rotated_a);
  EXPECT_EQ(files["logs/Pelu-Med_2026-12-15_08-00-00.log"], "older\n");
  EXPECT_EQ(files["logs/other.log"], "other\n");
  EXPECT_EQ(files["info.txt"],
            "Pelu-Med desktop diagnostics\n"
            "app_version: 0.12.0\n"
            "commit: " +
                std::string(build_commit_id()) +
                "\n"
                "os: macOS 14.2.1 (x86_64)\n"
                "server_host: praxis.example\n"
                "server_source: command_line\n"
                "recording_active: false\n"
                "app_audio_capture_running: false\n"
                "capture_per_process: true\n"
                "capture_endpoint: false\n"
                "exported_utc: 2026-12-16T22:30:05Z\n");
  // A second, independent reader checks the archive, so unzip must be installed where the tests
  // run. The quotes keep a path with spaces in one piece.
  EXPECT_EQ(std::system(("unzip -tqq '" + archive.string() + "'").c_str()), 0);

  // The non-UTF-8 file counts in the log line but is not archived.
  EXPECT_TRUE(
      captured.contains("pelu_med_desktop_lib::diagnostics", "diagnostics exported: log_files=5"));
  // The revealed path is expected in canonical form, which differs from the plain one when the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(app->revealed(), std::vector<fs::path>{fs::canonical(archive)});
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].confirm);
  EXPECT_EQ(dialogs[0].kind, fw::DialogKind::Info);
  EXPECT_EQ(dialogs[0].title, "Diagnosedaten gespeichert");
  EXPECT_EQ(dialogs[0].message,
            "\u201EPelu-Med-Diagnose-2026-12-16_2230.zip\u201C liegt im Download-Ordner. Bitte "
            "schicken Sie die "
            "Datei an das Pelu-Med-Team. Sie enthält nur technische Protokolle der Desktop-App "
            "\u2013 keine "
            "Gesprächsinhalte, Transkripte oder Patientendaten.");
  // The dialog names the file but must not show the path of the folder.
  EXPECT_EQ(dialogs[0].message.find(downloads().string()), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is put back right away. It holds for the whole
  // process, and a file created by another thread in between would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The archive has the permissions of an ordinary new file: with a mask of 022, 0666 becomes
  // 0644. A file made with a private temporary mode of 0600 would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Diagnostics, TwoExportsInTheSameMinuteGetFreeNames) {
  export_diagnostics(app, clock);
  // The first export is at 22:30:05, so 40 and 54 seconds more give 22:30:45 and 22:30:59, both
  // still in the minute that the name shows. With 55 seconds the name would change to 2231.
  export_diagnostics(app, [] { return kExportTime + seconds(40); });
  export_diagnostics(app, [] { return kExportTime + seconds(54); });
  // The numbered names sort first because the space after 2230 (0x20) is smaller than the '.'
  // (0x2E).
  EXPECT_EQ(files_in(downloads()),
            (std::vector<fs::path>{"Pelu-Med-Diagnose-2026-12-16_2230 (2).zip",
                                   "Pelu-Med-Diagnose-2026-12-16_2230 (3).zip",
                                   "Pelu-Med-Diagnose-2026-12-16_2230.zip"}));
  // rfind with position 0 tests for a prefix: the second dialog has to open with the numbered
  // name, not with the one first tried.
  EXPECT_EQ(app->dialogs_shown().at(1).message.rfind(
                "\u201EPelu-Med-Diagnose-2026-12-16_2230 (2).zip\u201C", 0),
            0u);
  // The earlier archive is untouched: its info text has the first export's time.
  auto first = contents(downloads() / "Pelu-Med-Diagnose-2026-12-16_2230.zip");
  EXPECT_NE(first["info.txt"].find("exported_utc: 2026-12-16T22:30:05Z"), std::string::npos);
  auto second = contents(downloads() / "Pelu-Med-Diagnose-2026-12-16_2230 (2).zip");
  EXPECT_NE(second["info.txt"].find("exported_utc: 2026-12-16T22:30:45Z"), std::string::npos);
}

TEST_F(Diagnostics, NoLogDirectoryGivesOnlyTheInfo) {
  pelu::log::Capture captured;
  // A missing log folder is not a failure: the export still succeeds and reports zero log files.
  fs::remove_all(logs());
  export_diagnostics(app, clock);
  auto files = contents(downloads() / "Pelu-Med-Diagnose-2026-12-16_2230.zip");
  EXPECT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.count("info.txt"));
  EXPECT_TRUE(
      captured.contains("pelu_med_desktop_lib::diagnostics", "diagnostics exported: log_files=0"));
}

TEST_F(Diagnostics, UnwritableDownloadsGivesTheFailureDialogAndNoArchive) {
  pelu::log::Capture captured;
  write_file(logs() / "Pelu-Med.log", "line\n");
  // A plain file where the folder should be (root would ignore a read-only mode).
  fs::remove_all(downloads());
  write_file(downloads(), "not a folder");
  export_diagnostics(app, clock);
  auto dialogs = app->dialogs_shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, fw::DialogKind::Error);
  EXPECT_EQ(dialogs[0].title, "Diagnosedaten");
  EXPECT_EQ(dialogs[0].message, "Die Diagnosedaten konnten nicht gespeichert werden.");
  EXPECT_TRUE(captured.any_contains("diagnostics export failed: "));
  bool warned = false;
  // Level and target are checked on the same record, because the failure is logged as a warning
  // under the tray's target and not under that of the diagnostics.
  for (const auto& r : captured.records()) {
    warned |= r.level == pelu::log::Level::Warn && r.target == "pelu_med_desktop_lib::tray";
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(captured.any_contains("diagnostics exported"));
  EXPECT_TRUE(app->revealed().empty());
  // The file in the folder's place must survive, so a failed export may not clear the way for
  // itself.
  EXPECT_EQ(read_file(downloads()), "not a folder");
}

TEST_F(Diagnostics, AnUnreadableLogFileRemovesTheStartedArchive) {
  pelu::log::Capture captured;
  write_file(logs() / "Pelu-Med.log", "line\n");
  // The link points to nothing, so it is listed by its name but cannot be opened. It sorts after
  // "Pelu-Med.log", which is readable, so the failure comes from the second log file.
  fs::create_symlink(logs() / "gone", logs() / "broken.log");
  export_diagnostics(app, clock);
  EXPECT_TRUE(files_in(downloads()).empty());
  EXPECT_TRUE(captured.any_contains("diagnostics export failed: cannot open"));
  ASSERT_EQ(app->dialogs_shown().size(), 1u);
  EXPECT_EQ(app->dialogs_shown()[0].title, "Diagnosedaten");
  EXPECT_TRUE(app->revealed().empty());
}

TEST_F(Diagnostics, NoDownloadsFolderKnownIsAFailure) {
  // With the optional empty, the fixture's downloads() must not be called any more in this test,
  // since it dereferences the value.
  app->mutable_paths().download_dir.reset();
  export_diagnostics(app, clock);
  ASSERT_EQ(app->dialogs_shown().size(), 1u);
  EXPECT_EQ(app->dialogs_shown()[0].title, "Diagnosedaten");
}

TEST(LogFiles, OnlyExactlyLowerCaseLogExtensions) {
  pelu::test::TempDir folder("pelu-logs");
  const auto& dir = folder.path();
  // "b.LOG" differs in case, and the extension of "c.log.1" is ".1", so neither counts as a log
  // file.
  for (const char* name : {"a.log", "b.LOG", "c.log.1", "d.txt", ".log", "e.log"})
    write_file(dir / name, "x");
  // Sorted here, so the test makes no demand on the order in which log_files_in returns the paths.
  auto found = log_files_in(dir);
  std::sort(found.begin(), found.end());
  // ".log" is a hidden file's name without an extension.
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "a.log", dir / "e.log"}));
  // A folder that does not exist gives an empty list and no exception, which the export without a
  // log folder relies on.
  EXPECT_TRUE(log_files_in(dir / "missing").empty());
}

}  // namespace
}  // namespace pelu::shell
