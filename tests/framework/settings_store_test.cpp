/*
 * Tests that settings and window positions survive on disk: automatic saves, saves on close,
 * refusal of bad files, and replacement of the file as a whole. The central promise is that a
 * reader or a crash meets a complete old file or a complete new one. It is checked with racing
 * threads, with a second link to the old file, and by killing a helper process that saves without
 * pause. Tests that want no automatic save open the store with a delay of one hour.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "pelu/framework/file_settings_store.h"
#include "pelu/framework/window_state_file.h"
#include "pelu/test/eventually.h"
#include "pelu/test/temp_dir.h"

namespace pelu::fw {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, which the polling and the racing reader
// below rely on.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a condition that the store's own thread brings about.
using pelu::test::eventually;

TEST(FileSettingsStore, AutoSavesAfterAChangeAndReopens) {
  // Declared before the store, so the folder is removed only after the store has closed.
  test::TempDir dir("pelu-store-autosave");
  auto path = dir / "settings.json";
  {
    auto store = FileSettingsStore::open(path, std::chrono::milliseconds(100));
    ASSERT_TRUE(store);
    // The file does not exist yet; opening still succeeds and gives an empty store.
    EXPECT_FALSE((*store)->get("server_url"));
    (*store)->set("server_url", "https://praxis.example");
    EXPECT_TRUE(eventually([&] { return read(path).find("praxis.example") != std::string::npos; }));
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  }
  // The first store is closed by now, so the value can only come from the file.
  auto again = FileSettingsStore::open(path, std::chrono::milliseconds(100));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("server_url"), Json("https://praxis.example"));
}

TEST(FileSettingsStore, PendingChangeIsWrittenWhenTheStoreCloses) {
  test::TempDir dir("pelu-store-close");
  auto path = dir / "settings.json";
  {
    // With a delay of one hour the automatic save cannot run during the test, which leaves closing
    // the store as the only way the change gets written.
    auto store = FileSettingsStore::open(path, std::chrono::hours(1));
    (*store)->set("call_prompt_enabled", false);
  }
  EXPECT_NE(read(path).find("call_prompt_enabled"), std::string::npos);
}

TEST(FileSettingsStore, RefusesAFileThatHoldsNoObject) {
  test::TempDir dir("pelu-store-bad");
  // An array and a string are valid JSON but hold no keys; the middle text is not JSON at all.
  for (const char* text : {"[1,2]", "{not json", "\"text\""}) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the store opens it.
    std::ofstream(dir / "settings.json") << text;
    auto store = FileSettingsStore::open(dir / "settings.json", std::chrono::milliseconds(100));
    EXPECT_FALSE(store) << text;
  }
}

TEST(FileSettingsStore, SaveFailsIntoAFolderThatCannotBeWritten) {
  test::TempDir dir("pelu-store-ro");
  auto store = FileSettingsStore::open(dir / "sub" / "settings.json", std::chrono::hours(1));
  ASSERT_TRUE(store);
  // Opening succeeded while "sub" did not exist. A plain file now takes that name, so the folder
  // cannot be created when save() needs it.
  std::ofstream(dir / "sub") << "a file where the folder should be";
  (*store)->set("k", 1);
  EXPECT_FALSE((*store)->save());
}

// The file as it is on disk, parsed; discarded when it is not JSON.
Json parse_file(const fs::path& p) { return Json::parse(read(p), nullptr, false); }

TEST(FileSettingsStore, TwoThreadsSavingAtOnceLeaveAWholeFileWithTheNewestValues) {
  test::TempDir dir("pelu-store-race");
  auto path = dir / "settings.json";
  // The short delay brings in the store's own saving thread as a third party to the race.
  auto store = FileSettingsStore::open(path, std::chrono::milliseconds(1));
  ASSERT_TRUE(store);
  constexpr int kRounds = 2000;
  std::atomic<int> next{0};
  std::atomic<bool> writing{true};
  std::atomic<int> broken{0};
  auto writer = [&](const char* own_key) {
    // Each thread ends its own key at 1999, and each round is saved before the next begins.
    for (int i = 0; i < kRounds; ++i) {
      (*store)->set(own_key, i);
      (*store)->set("shared", next.fetch_add(1));
      ASSERT_TRUE((*store)->save());
    }
  };
  // A reader sees the old file or the new one, never a mixture.
  std::thread reader([&] {
    while (writing) {
      std::string text = read(path);
      // Empty text is skipped because the reader may look before the first save has created the
      // file.
      if (!text.empty() && Json::parse(text, nullptr, false).is_discarded()) ++broken;
    }
  });
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  // Cleared after both writers have ended, so the reader watches every one of their saves.
  writing = false;
  reader.join();
  EXPECT_EQ(broken, 0);
  Json on_disk = parse_file(path);
  ASSERT_TRUE(on_disk.is_object()) << read(path);
  EXPECT_EQ(on_disk["a"], kRounds - 1);
  EXPECT_EQ(on_disk["b"], kRounds - 1);
  // The last save wrote the store as it is now: no older snapshot came after it.
  EXPECT_EQ(on_disk["shared"], *(*store)->get("shared"));
}

TEST(FileSettingsStore, ASaveNeverRewritesTheOldFileInPlace) {
  test::TempDir dir("pelu-store-inode");
  auto path = dir / "settings.json";
  auto store = FileSettingsStore::open(path, std::chrono::hours(1));
  ASSERT_TRUE(store);
  (*store)->set("server_url", "https://old.example");
  ASSERT_TRUE((*store)->save());
  // A second name for the old file: it must keep the old content.
  ASSERT_EQ(::link(path.c_str(), (dir / "old.json").c_str()), 0);
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  (*store)->set("server_url", "https://new.example");
  ASSERT_TRUE((*store)->save());
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A different inode means that the path now names a new file. The link made above keeps the old
  // inode in use, so its number cannot have been given to the new file.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(parse_file(dir / "old.json")["server_url"], "https://old.example");
  EXPECT_EQ(parse_file(path)["server_url"], "https://new.example");
}

// Starts the writer process on the path; its standard output is the returned
// descriptor, one byte per finished save.
pid_t start_writer(const fs::path& path, int* ticks) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other child processes. The copy made as descriptor 1
  // below does not inherit the flag and stays open in the writer.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child, so the write end is copied to standard output
  // before the original is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string program = PELU_SETTINGS_STORE_WRITER;
  std::string file = path.string();
  // The argument list needs writable text and a null at its end; both strings live until the spawn
  // has returned.
  char* argv[] = {program.data(), file.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, an error number, so the process id is
  // set to -1 here for the caller.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  // The parent gives up its write end next. Otherwise read() would wait forever after the writer's
  // death instead of seeing the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  *ticks = fds[0];
  // The caller has to wait for the process and close the descriptor in ticks.
  return pid;
}

TEST(FileSettingsStore, KillingTheProcessDuringSavesNeverLeavesABrokenFile) {
  test::TempDir dir("pelu-store-kill");
  auto path = dir / "settings.json";
  // A fixed seed gives the same save counts in every run; the exact moment of the kill still
  // varies.
  std::mt19937 random(42);
  // Stays 0 until some round has left a file behind; after that a missing file is an error.
  long last_round = 0;
  for (int round = 0; round < 40; ++round) {
    int ticks = -1;
    pid_t pid = start_writer(path, &ticks);
    ASSERT_GT(pid, 0);
    // Let it finish some saves (none at all in some rounds), then kill it while
    // it is busy with the next one.
    const int wanted = static_cast<int>(random() % 6);
    int seen = 0;
    char tick;
    while (seen < wanted && ::read(ticks, &tick, 1) == 1) ++seen;
    ASSERT_EQ(seen, wanted) << "the writer ended early";
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ticks);
    // Ended by the signal, not by an exit of its own after a failed save.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    if (!fs::exists(path)) {
      ASSERT_EQ(last_round, 0) << "the file vanished";
      continue;
    }
    Json on_disk = parse_file(path);
    ASSERT_TRUE(on_disk.is_object()) << "round " << round << ": settings.json is broken";
    ASSERT_TRUE(on_disk["round"].is_number_integer());
    // Every finished save is in the file; the writer starts again from round 1.
    EXPECT_GE(on_disk["round"].get<long>(), wanted);
    // The store itself must also accept what the kill left behind.
    ASSERT_TRUE(FileSettingsStore::open(path, std::chrono::hours(1)));
    last_round = on_disk["round"].get<long>();
  }
}

TEST(WindowStateFile, KeepsAllWindowsButTheDeniedOnes) {
  test::TempDir dir("pelu-store-ws");
  auto path = dir / "window-state.json";
  {
    WindowStateFile f(path, {"dictation", "dictation-indicator", "dictation-answer"});
    f.put("main", {{{10, 20}, {1280, 860}}, false});
    f.put("dictation", {{{1, 2}, {3, 4}}, false});
    f.save();
  }
  // A new object on the same path, so what it knows was read from the file.
  WindowStateFile f(path, {"dictation", "dictation-indicator", "dictation-answer"});
  ASSERT_TRUE(f.get("main"));
  EXPECT_EQ(f.get("main")->frame.size, (Size{1280, 860}));
  EXPECT_FALSE(f.get("dictation"));
  // The word is nowhere in the file, so denied windows are left out when writing, not merely
  // hidden when reading.
  EXPECT_EQ(read(path).find("dictation"), std::string::npos);
}

}  // namespace
}  // namespace pelu::fw
