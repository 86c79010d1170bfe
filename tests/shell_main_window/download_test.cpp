// Free download names in the Downloads folder and the download hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "pelu/base/utf8.h"
#include "pelu/log/log.h"
#include "pelu/shell/main_window/navigation.h"

namespace pelu::shell {
namespace {

namespace fs = std::filesystem;

// Checks how a free file name is found for a download and how the download hook uses it, on real
// files in a temporary folder. The search takes the last part of the suggested name, tries it as
// it stands and then tries (2), (3) and so on before the extension. A file system error that does
// not mean "taken" ends the search, and the hook turns it into a refusal. The folder carries the
// process id and the test name and is emptied before each test, so parallel or aborted runs do not
// disturb one another.
struct Downloads : ::testing::Test {
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("pelu-downloads-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  void touch(const std::string& name) { std::ofstream(folder / name) << "x"; }

  fs::path folder;
};

TEST_F(Downloads, TakenNamesGetTheFirstFreeNumber) {
  struct Case {
    std::vector<std::string> present;
    std::string suggested;
    std::string expected;
  };
  // Only the last path component counts, so /tmp/report.pdf gives report.pdf. The number goes
  // before the last dot: archive.tar.gz becomes archive.tar (2).gz. A dot at the very start begins
  // no extension, so .profile gets its number at the end, while a trailing dot is kept behind the
  // number. An empty suggestion or one that ends in a slash has no name and becomes "download".
  const Case cases[] = {
      {{}, "/tmp/report.pdf", "report.pdf"},
      {{"report.pdf", "report (2).pdf"}, "/elsewhere/report.pdf", "report (3).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{".profile"}, ".profile", ".profile (2)"},
      {{"README"}, "README", "README (2)"},
      {{"a."}, "a.", "a (2)."},
      {{}, "", "download"},
      {{"download"}, "/some/dir/", "download (2)"},
      {{}, "..", ".. (2)"},  // the folder's parent always exists
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    for (const auto& p : c.present) touch(p);
    EXPECT_EQ(unique_download_path(folder, c.suggested), folder / c.expected);
    // The rows share one folder, so a file left behind could take a name that a later row expects
    // to be free.
    for (const auto& p : c.present) fs::remove(folder / p);
  }
}

TEST_F(Downloads, DownloadWithoutANameTwice) {
  auto first = unique_download_path(folder, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, folder / "download");
  // The file is written between the two searches, so that "download" is taken when the second one
  // starts.
  std::ofstream(*first) << "1";
  EXPECT_EQ(unique_download_path(folder, ""), folder / "download (2)");
}

TEST_F(Downloads, ADanglingLinkCountsAsTaken) {
  // The link's target does not exist, so a check that follows links would call notes.txt free, and
  // writing to it would create the target instead. The link itself has to count.
  fs::create_symlink(folder / "nowhere", folder / "notes.txt");
  EXPECT_EQ(unique_download_path(folder, "notes.txt"), folder / "notes (2).txt");
}

TEST_F(Downloads, AStemThatIsNoUtf8BecomesDownload) {
  // The byte 0xff never occurs in UTF-8. The name is first tried unchanged and found taken; the
  // numbered names are then built on "download" with the extension kept. That gives download
  // (2).pdf although no download.pdf exists.
  const std::string name = "bericht\xff.pdf";
  touch(name);
  EXPECT_EQ(unique_download_path(folder, name), folder / "download (2).pdf");
}

// A name over 255 bytes cannot exist in a folder; asking for it fails with "name
// too long", which once counted as "taken" and made the search endless.
TEST_F(Downloads, OverLongNamesAreShortenedKeepingTheExtension) {
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";  // 300 bytes of two-byte letters
  struct Case {
    std::string suggested;
    std::string extension_part;  // what the saved name must end with
  };
  const Case cases[] = {
      {umlauts + ".pdf", ".pdf"},
      {"a" + umlauts + ".pdf", ".pdf"},  // the cut falls elsewhere in the sequences
      {std::string(400, 'x'), ""},
      {"bericht." + umlauts, ""},  // an "extension" this long is cut with the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested.size());
    std::vector<fs::path> saved;
    // The first round saves the shortened name, the next two need a number, so the shortening must
    // also leave room for " (2)" and " (3)" within 255 bytes.
    for (int round = 0; round < 3; ++round) {
      auto path = unique_download_path(folder, c.suggested);
      ASSERT_TRUE(path) << path.error();
      const std::string name = path->filename().string();
      EXPECT_LE(name.size(), 255u);
      // Cutting inside a two-byte letter would leave half a sequence. With ".pdf" at most 251
      // bytes remain for the stem: 125 letters and one byte over. With a leading "a" the same 251
      // bytes come out even.
      EXPECT_TRUE(utf8_valid(name));
      EXPECT_TRUE(name.ends_with(c.extension_part));
      EXPECT_EQ(path->parent_path(), folder);
      // The name really can be made, and the next search finds the next number.
      std::ofstream(*path) << "x";
      ASSERT_TRUE(fs::exists(*path));
      saved.push_back(*path);
    }
    const std::string stem_end = c.extension_part.empty() ? "" : c.extension_part;
    // The number must survive the cut and stand right before the extension, or at the very end
    // where the row has none to keep.
    EXPECT_TRUE(saved[1].filename().string().ends_with(" (2)" + stem_end));
    EXPECT_TRUE(saved[2].filename().string().ends_with(" (3)" + stem_end));
    for (const auto& p : saved) fs::remove(p);
  }
}

TEST_F(Downloads, AnyOtherFileSystemErrorEndsTheSearch) {
  const fs::path not_a_folder = folder / "plain-file";
  touch("plain-file");
  // The folder's own name is too long here, so the error is the same as for an over-long file
  // name, but shortening the file name cannot cure it. The search has to end all the same.
  const fs::path too_long_folder = folder / std::string(300, 'd');
  for (const auto& where : {not_a_folder, too_long_folder}) {
    SCOPED_TRACE(where.string().size());
    auto path = unique_download_path(where, "report.pdf");
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with("cannot check the download name: ")) << path.error();
  }
}

TEST_F(Downloads, HookRefusesADownloadWithoutAFreeNameAndSaysWhy) {
  touch("plain-file");
  pelu::log::Capture log;
  fw::DownloadEvent requested{fw::DownloadEvent::Kind::Requested,
                              *Url::parse("https://praxis.example/r"),
                              "/var/tmp/engine/report.pdf"};
  // A false result refuses the download. The single warning carries the reason from the search,
  // without the path.
  EXPECT_FALSE(handle_download(folder / "plain-file", requested));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record.level, pelu::log::Level::Warn);
  EXPECT_EQ(record.target, "pelu_med_desktop_lib::navigation");
  EXPECT_EQ(record.message, "download refused: cannot check the download name: Not a directory");
}

TEST_F(Downloads, HookMovesTheDestinationAndLogsNoNames) {
  touch("report.pdf");
  pelu::log::Capture log;
  fw::DownloadEvent requested{fw::DownloadEvent::Kind::Requested,
                              *Url::parse("https://praxis.example/r"),
                              "/var/tmp/engine/report.pdf"};
  EXPECT_TRUE(handle_download(folder, requested));
  // The hook rewrites the destination inside the event it is given and keeps only the file name of
  // the engine's path.
  EXPECT_EQ(requested.destination, folder / "report (2).pdf");

  fw::DownloadEvent elsewhere = requested;
  // The copy already holds the moved destination, so the engine's path is put back first. Without
  // a folder the hook leaves it as it is and still accepts the download.
  elsewhere.destination = "/var/tmp/engine/report.pdf";
  EXPECT_TRUE(handle_download(std::nullopt, elsewhere));
  EXPECT_EQ(elsewhere.destination, "/var/tmp/engine/report.pdf");

  fw::DownloadEvent finished{fw::DownloadEvent::Kind::Finished, requested.url};
  finished.success = false;
  // A finished download is only logged, so even a failed one returns true.
  EXPECT_TRUE(handle_download(folder, finished));

  std::vector<std::string> messages;
  for (const auto& r : log.records()) messages.push_back(r.target + " " + r.message);
  const std::string t = "pelu_med_desktop_lib::navigation ";
  // Comparing the whole list, not searching in it, also shows that no message holds a file name or
  // an address.
  EXPECT_EQ(messages, (std::vector<std::string>{t + "download requested", t + "download requested",
                                                t + "download finished: success=false"}));
}

}  // namespace
}  // namespace pelu::shell
