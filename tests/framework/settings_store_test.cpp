#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "pelu/framework/file_settings_store.h"
#include "pelu/framework/window_state_file.h"
#include "pelu/test/eventually.h"

namespace pelu::fw {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const char* name) {
  auto d = fs::temp_directory_path() / (std::string("pelu-store-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a condition that the store's own thread brings about.
using pelu::test::eventually;

TEST(FileSettingsStore, AutoSavesAfterAChangeAndReopens) {
  auto dir = temp_dir("autosave");
  auto path = dir / "settings.json";
  {
    auto store = FileSettingsStore::open(path, std::chrono::milliseconds(100));
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->get("server_url"));
    (*store)->set("server_url", "https://praxis.example");
    EXPECT_TRUE(eventually([&] { return read(path).find("praxis.example") != std::string::npos; }));
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  }
  auto again = FileSettingsStore::open(path, std::chrono::milliseconds(100));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("server_url"), Json("https://praxis.example"));
}

TEST(FileSettingsStore, PendingChangeIsWrittenWhenTheStoreCloses) {
  auto path = temp_dir("close") / "settings.json";
  {
    auto store = FileSettingsStore::open(path, std::chrono::hours(1));
    (*store)->set("call_prompt_enabled", false);
  }
  EXPECT_NE(read(path).find("call_prompt_enabled"), std::string::npos);
}

TEST(FileSettingsStore, RefusesAFileThatHoldsNoObject) {
  auto dir = temp_dir("bad");
  for (const char* text : {"[1,2]", "{not json", "\"text\""}) {
    std::ofstream(dir / "settings.json") << text;
    auto store = FileSettingsStore::open(dir / "settings.json", std::chrono::milliseconds(100));
    EXPECT_FALSE(store) << text;
  }
}

TEST(FileSettingsStore, SaveFailsIntoAFolderThatCannotBeWritten) {
  auto dir = temp_dir("ro");
  auto store = FileSettingsStore::open(dir / "sub" / "settings.json", std::chrono::hours(1));
  ASSERT_TRUE(store);
  std::ofstream(dir / "sub") << "a file where the folder should be";
  (*store)->set("k", 1);
  EXPECT_FALSE((*store)->save());
}

TEST(WindowStateFile, KeepsAllWindowsButTheDeniedOnes) {
  auto path = temp_dir("ws") / "window-state.json";
  {
    WindowStateFile f(path, {"dictation", "dictation-indicator", "dictation-answer"});
    f.put("main", {{{10, 20}, {1280, 860}}, false});
    f.put("dictation", {{{1, 2}, {3, 4}}, false});
    f.save();
  }
  WindowStateFile f(path, {"dictation", "dictation-indicator", "dictation-answer"});
  ASSERT_TRUE(f.get("main"));
  EXPECT_EQ(f.get("main")->frame.size, (Size{1280, 860}));
  EXPECT_FALSE(f.get("dictation"));
  EXPECT_EQ(read(path).find("dictation"), std::string::npos);
}

}  // namespace
}  // namespace pelu::fw
