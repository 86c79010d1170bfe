// Free download names in the Downloads folder and the download hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "pelu/log/log.h"
#include "pelu/shell/navigation.h"

namespace pelu::shell {
namespace {

namespace fs = std::filesystem;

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
    for (const auto& p : c.present) fs::remove(folder / p);
  }
}

TEST_F(Downloads, DownloadWithoutANameTwice) {
  auto first = unique_download_path(folder, "");
  EXPECT_EQ(first, folder / "download");
  std::ofstream(first) << "1";
  EXPECT_EQ(unique_download_path(folder, ""), folder / "download (2)");
}

TEST_F(Downloads, ADanglingLinkCountsAsTaken) {
  fs::create_symlink(folder / "nowhere", folder / "notes.txt");
  EXPECT_EQ(unique_download_path(folder, "notes.txt"), folder / "notes (2).txt");
}

TEST_F(Downloads, AStemThatIsNoUtf8BecomesDownload) {
  const std::string name = "bericht\xff.pdf";
  touch(name);
  EXPECT_EQ(unique_download_path(folder, name), folder / "download (2).pdf");
}

TEST_F(Downloads, HookMovesTheDestinationAndLogsNoNames) {
  touch("report.pdf");
  pelu::log::Capture log;
  fw::DownloadEvent requested{fw::DownloadEvent::Kind::Requested, *Url::parse("https://praxis.example/r"),
                              "/var/tmp/engine/report.pdf"};
  EXPECT_TRUE(handle_download(folder, requested));
  EXPECT_EQ(requested.destination, folder / "report (2).pdf");

  fw::DownloadEvent elsewhere = requested;
  elsewhere.destination = "/var/tmp/engine/report.pdf";
  EXPECT_TRUE(handle_download(std::nullopt, elsewhere));
  EXPECT_EQ(elsewhere.destination, "/var/tmp/engine/report.pdf");

  fw::DownloadEvent finished{fw::DownloadEvent::Kind::Finished, requested.url};
  finished.success = false;
  EXPECT_TRUE(handle_download(folder, finished));

  std::vector<std::string> messages;
  for (const auto& r : log.records()) messages.push_back(r.target + " " + r.message);
  const std::string t = "pelu_med_desktop_lib::navigation ";
  EXPECT_EQ(messages, (std::vector<std::string>{t + "download requested", t + "download requested",
                                                t + "download finished: success=false"}));
}

}  // namespace
}  // namespace pelu::shell
