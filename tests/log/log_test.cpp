/*
 * Checks how a log record becomes a line, how a file sink rotates and prunes its files, how info()
 * and warn() reach the registered sinks, and how a queued sink keeps writers apart from a slow
 * output. The file tests hand the sink a clock that reads a local `now`, so the file names can be
 * worked out in advance. The stall tests share a Gate: a sink is caught inside a write, the test
 * acts while it hangs there, and then releases it so that the stuck thread can finish.
 */
#include "pelu/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "pelu/log/queued_sink.h"
#include "pelu/log/rotating_file_sink.h"
#include "pelu/test/temp_dir.h"

namespace pelu::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(LogLine, HasDateTimeLevelAndTargetInBrackets) {
  // 16 December 2026, 22:30:05 UTC.
  auto t = system_clock::time_point(seconds(1797460205));
  Record r{Level::Info, "pelu_med_desktop_lib", "hello", t};
  EXPECT_EQ(format_line(r), "[2026-12-16][22:30:05][INFO][pelu_med_desktop_lib] hello");
  r.level = Level::Warn;
  // The date takes 12 characters with its brackets and the time 10, so the level starts at offset
  // 22.
  EXPECT_EQ(format_line(r).substr(22, 6), "[WARN]");
}

TEST(RotatingFileSink, KeepsFiveRotatedFilesAndRemovesTheOldestByName) {
  test::TempDir folder("pelu-log");
  const auto& dir = folder.path();
  auto now = system_clock::time_point(seconds(1797460205));
  {
    // The clock captures `now` by reference, so each step of the loop moves the sink's time on.
    RotatingFileSink sink(dir, "Pelu-Med", 1000, 5, [&] { return now; });
    std::string line(99, 'x');  // 100 bytes with the line break
    // At most ten 100-byte lines fit into 1000 bytes, so 200 lines fill at least 20 files, well
    // over the five that are kept.
    for (int i = 0; i < 200; ++i) {
      sink.write_line(line);
      now += seconds(7);
    }
    // A record larger than the limit still goes into a fresh file.
    sink.write_line(std::string(5000, 'y'));
  }
  std::vector<std::string> rotated;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // The current file must hold the large record alone: 5000 bytes and the line break.
    if (n != "Pelu-Med.log")
      rotated.push_back(n);
    else
      EXPECT_EQ(fs::file_size(e.path()), 5001u);
  }
  // A directory is listed in no fixed order. The names carry date and time in fixed width, so
  // sorting them by name also sorts them by time.
  std::sort(rotated.begin(), rotated.end());
  ASSERT_EQ(rotated.size(), 5u);
  for (auto& n : rotated) {
    EXPECT_TRUE(n.starts_with("Pelu-Med_2026-12-1")) << n;
    // Rotations here fall into different seconds, so each name is just the date and time, with
    // nothing added.
    EXPECT_EQ(n.size(), std::string("Pelu-Med_2026-12-16_22-30-05.log").size()) << n;
    EXPECT_LE(fs::file_size(dir / n), 1000u);
  }
  // The newest five remain: the last rotation happened at the final write, 200
  // steps of 7 s after 22:30:05, at 22:53:25.
  EXPECT_EQ(rotated.back(), "Pelu-Med_2026-12-16_22-53-25.log");
}

// The clock stands still, and one 100-byte line fills a file. Four writes therefore make three
// rotations with the same time. Three rotated files and the current one make 4, and an overwrite
// would leave fewer.
TEST(RotatingFileSink, RotationsWithinOneSecondDoNotOverwrite) {
  test::TempDir folder("pelu-log-same");
  const auto& dir = folder.path();
  auto now = system_clock::time_point(seconds(1797460205));
  {
    RotatingFileSink sink(dir, "Pelu-Med", 100, 5, [&] { return now; });
    for (int i = 0; i < 4; ++i) sink.write_line(std::string(99, static_cast<char>('a' + i)));
  }
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 4);
}

TEST(LogCapture, SeesRecordsOfAllTargets) {
  Capture capture;
  info("pelu_audio_capture::supervisor", "capture {} started", "app");
  warn("x", "failed: {}", 3);
  EXPECT_TRUE(capture.contains("pelu_audio_capture::supervisor", "capture app started"));
  EXPECT_TRUE(capture.contains("x", "failed: 3"));
}

// The sink logs from inside its own call. If it heard that inner record, `calls` would be 2; the
// capture, a separate sink, gets both records.
TEST(LogRegistry, ASinkThatLogsDoesNotWaitForItselfAndDoesNotHearItself) {
  Capture capture;
  std::atomic<int> calls{0};
  int id = add_sink([&calls](const Record& r) {
    ++calls;
    if (r.message == "outer") info("sink", "inner from the sink");
  });
  info("t", "outer");
  // Taken out before `calls` goes away, since the sink holds a reference to it.
  remove_sink(id);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(capture.contains("t", "outer"));
  EXPECT_TRUE(capture.contains("sink", "inner from the sink"));
}

// A gate that a sink waits at until the test opens it.
struct Gate {
  // Guards both flags. Waiting on `cv` gives it up, so the test can see `entered` and set `open`
  // while the sink hangs.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void wait_inside() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    // The flag is checked before waiting, so a release() that came first is not missed.
    cv.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(LogRegistry, AStalledSinkDoesNotHoldUpTheRegistry) {
  Gate gate;
  // Only the record "stall" waits at the gate; others pass straight through.
  int stalled = add_sink([&gate](const Record& r) {
    if (r.message == "stall") gate.wait_inside();
  });
  std::thread writer([] { info("t", "stall"); });
  // The writer must really be inside the sink before the registry is used, or the test would prove
  // nothing.
  gate.wait_entered();
  // While a sink hangs in a write, sinks come and go, and a thread whose record
  // the stalled sink has already seen is not held up.
  {
    Capture capture;
    EXPECT_TRUE(capture.records().empty());
  }
  // Has to return while the sink is still in its call. The gate opens only further down, so a
  // removal that waited for the call to end would hang here.
  remove_sink(stalled);
  Capture later;
  info("t", "after");
  EXPECT_TRUE(later.contains("t", "after"));
  // Must come before join(), because the writer cannot finish while the gate is shut.
  gate.release();
  writer.join();
}

TEST(QueuedSink, AStalledOutputHoldsUpNoWriterAndDropsBeyondItsCapacity) {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> written;
  std::condition_variable changed;
  {
    QueuedSink sink(
        [&](const Record& r) {
          // Only the first record blocks the output, so the rest flow freely once the gate is
          // open.
          if (r.message == "0") gate.wait_inside();
          std::lock_guard lock(mutex);
          written.push_back(r.message);
          changed.notify_all();
        },
        4);
    auto record = [](int n) {
      return Record{Level::Info, "t", std::to_string(n), system_clock::now()};
    };
    sink.push(record(0));
    // Waits until record 0 has reached the output, so that it no longer takes one of the four
    // places in the queue.
    gate.wait_entered();
    // The output hangs in record 0: four records wait, the other five are dropped,
    // and no push waits.
    std::thread other([&] {
      for (int i = 1; i < 10; ++i) sink.push(record(i));
    });
    other.join();
    // Of the nine records pushed, 1 to 4 fill the queue and 5 to 9 are dropped.
    EXPECT_EQ(sink.dropped(), 5u);
    gate.release();
    std::unique_lock lock(mutex);
    // Six entries: record 0, the notice about the dropped ones and the four that waited. The
    // notice goes through the same output, ahead of those four.
    changed.wait(lock, [&] { return written.size() == 6; });
  }
  EXPECT_EQ(written,
            (std::vector<std::string>{"0", "log: 5 records dropped while the output was stalled",
                                      "1", "2", "3", "4"}));
}

}  // namespace
}  // namespace pelu::log
