/*
 * A scenario file is a JSON array of control requests, and the tests follow it through its two
 * stages. Loading parses the file and checks every entry against the ops without applying one, so
 * a bad file changes nothing. After that apply_now runs the entries without a time in file order,
 * and a ScenarioPlayer runs those with at_ms, counted from the start time it is given. Errors
 * carry the file, the index of the entry and the reason, and the tests compare that text.
 */
#include "pelu/platform/sim/scenario.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "pelu/platform/sim/sim_mac.h"
#include "test_support.h"

namespace pelu::platform::sim {
namespace {

class Scenarios : public ::testing::Test {
 protected:
  Scenarios() { add_control_ops(ops_, mac_); }
  std::expected<Scenario, std::string> load(const std::string& text) {
    // Each call overwrites the same file, so file() names the one in any expected error.
    return load_scenario(dir_.write("scenario.json", text), ops_);
  }
  std::string file() const { return (dir_.path() / "scenario.json").string(); }
  SimMac mac_;
  ControlOps ops_;
  test::TempDir dir_;
};

TEST_F(Scenarios, EntriesWithoutATimeApplyInOrder) {
  auto s = load(R"([
    {"op": "audio.process.add", "pid": 1, "output": true, "signal": {"kind": "sine", "hz": 440, "amp": 0.2}},
    {"op": "audio.process.set", "pid": 1, "input": true},
    {"op": "audio.process.add", "pid": 2, "at_ms": 60000},
    {"op": "os.version", "major": 14, "minor": 4}
  ])");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->entries.size(), 4u);
  EXPECT_TRUE(mac_.coreaudio().processes().empty());  // loading applies nothing
  ASSERT_TRUE(apply_now(*s));
  auto processes = mac_.coreaudio().processes();
  // Only pid 1 is there: the entry for pid 2 has a time, and apply_now leaves such entries alone
  // even though it stands between two untimed ones.
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_TRUE(processes[0].spec.running_output);
  // Comes from the second entry, which can only work after the first has added the process.
  EXPECT_TRUE(processes[0].spec.running_input);
  EXPECT_EQ(mac_.os_version().operatingSystemVersion().majorVersion, 14);
}

TEST_F(Scenarios, BadFilesNameTheFileTheIndexAndTheReason) {
  // The expected text is only the start of the error, since the last case goes on with the reason
  // from the WAV reader. Bytes count from 1: the unclosed array is 26 bytes long, so the fault is
  // at byte 27, just past its end.
  const std::pair<const char*, std::string> cases[] = {
      {"", ": malformed JSON at byte 1"},
      {"[{\"op\": \"audio.processes\"}", ": malformed JSON at byte 27"},
      {R"({"op": "audio.processes"})", ": must be a JSON array of requests"},
      {R"([{"op": "audio.process.add", "pid": 1e400}])", ": malformed JSON: a number out of range"},
      {R"([{"op": "audio.processes"}, 5])", ", index 1: a request must be a JSON object"},
      {R"([{"op": "audio.play"}])", ", index 0 (audio.play): unknown op `audio.play`"},
      {R"([{"op": "audio.processes"}, {"op": "audio.process.add", "pid": "7"}])",
       ", index 1 (audio.process.add): field `pid` must be a whole number"},
      // A late entry is checked before anything is applied.
      {R"([{"op": "audio.process.add", "pid": 1}, {"op": "audio.process.add", "at_ms": 5000}])",
       ", index 1 (audio.process.add): missing field `pid`"},
      {R"([{"op": "audio.process.add", "pid": 1, "at_ms": -5}])",
       ", index 0: field `at_ms` must be a whole number from 0 to 86400000"},
      {R"([{"op": "audio.process.add", "pid": 1, "signal": {"kind": "wav", "path": "missing.wav"}}])",
       ", index 0 (audio.process.add): field `signal.path`: "},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto s = load(text);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("scenario file " + file() + reason)) << s.error();
  }
  // The valid first entries of the cases above were not applied either.
  EXPECT_TRUE(mac_.coreaudio().processes().empty());
  auto missing = load_scenario(dir_.path() / "none.json", ops_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "scenario file " + (dir_.path() / "none.json").string() + ": cannot be read");
  auto folder = load_scenario(dir_.path(), ops_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "scenario file " + dir_.path().string() + ": is a folder");
}

TEST_F(Scenarios, AnEntryThatFailsWhenAppliedStopsTheRestWithItsIndex) {
  auto s = load(R"([{"op": "audio.process.add", "pid": 1}, {"op": "audio.process.add", "pid": 1},
                    {"op": "audio.process.add", "pid": 2}])");
  ASSERT_TRUE(s);
  auto applied = apply_now(*s);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "scenario file " + file() +
                                 ", index 1 (audio.process.add): "
                                 "an audio process with pid 1 exists already");
  // Entry 0 stays applied, as nothing is rolled back, and entry 2 is never tried.
  EXPECT_EQ(mac_.coreaudio().processes().size(), 1u);
}

TEST_F(Scenarios, RelativeWavPathsAreTakenFromTheScenariosFolder) {
  dir_.write("speech.wav", test::wav_bytes(16000, 2, {1000, 3000, -1000, -3000}));
  auto s = load(
      R"([{"op": "audio.process.add", "pid": 1, "signal": {"kind": "wav", "path": "speech.wav"}}])");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(apply_now(*s));
  EXPECT_EQ(mac_.coreaudio().processes()[0].spec.signal_description["path"],
            (dir_.path() / "speech.wav").string());
}

TEST_F(Scenarios, PlayerAppliesTimedEntriesByTimeThenFileOrder) {
  auto s = load(R"([
    {"op": "audio.process.add", "pid": 3, "at_ms": 20},
    {"op": "audio.process.add", "pid": 1, "at_ms": 0},
    {"op": "audio.process.add", "pid": 9},
    {"op": "audio.process.add", "pid": 2, "at_ms": 0},
    {"op": "audio.process.add", "pid": 3, "at_ms": 30}
  ])");
  ASSERT_TRUE(s) << s.error();
  // Applies only index 2, the one entry without a time; the other four are left to the player.
  ASSERT_TRUE(apply_now(*s));
  // These outlive the player, whose callback uses them, because they are declared outside its
  // block.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::size_t, bool>> seen;
  {
    ScenarioPlayer player(*s, std::chrono::steady_clock::now(),
                          [&](const ScenarioEntry& e, const ControlReply& r) {
                            // The callback comes while the test's thread waits on the condition
                            // variable, so it runs on another thread and needs the lock.
                            std::lock_guard lock(mutex);
                            seen.emplace_back(e.index, r.has_value());
                            cv.notify_all();
                          });
    // Declared after the player and so released before the player is destroyed; a callback can't
    // be left waiting for the mutex while the player shuts down.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return seen.size() == 4; });
  }
  // The two entries at 0 ms keep their file order (1, 3), then comes 20 ms (0), then 30 ms (4).
  // The last one fails because pid 3 exists by then, and the failure is reported through the
  // callback.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{
                      {1, true}, {3, true}, {0, true}, {4, false}}));
  std::vector<std::int32_t> pids;
  for (const auto& p : mac_.coreaudio().processes()) pids.push_back(p.spec.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{9, 1, 2, 3}));
}

TEST_F(Scenarios, PlayerStopsWithoutWaitingForLateEntries) {
  auto s = load(R"([{"op": "audio.process.add", "pid": 1, "at_ms": 86400000}])");
  ASSERT_TRUE(s);
  {
    // The entry is due a day later. The destructor has to give up the wait, or the test would hang
    // here.
    ScenarioPlayer player(*s, std::chrono::steady_clock::now());
  }
  EXPECT_TRUE(mac_.coreaudio().processes().empty());
}

}  // namespace
}  // namespace pelu::platform::sim
