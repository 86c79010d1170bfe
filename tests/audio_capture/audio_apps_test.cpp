/*
 * Runs list_audio_apps and apps_using_input against a simulated CoreAudio and compares the groups,
 * kinds and errors they return. The grouping test is a table: a case registers its processes in a
 * fresh simulator and the returned map is then walked in step with the expected groups. The
 * failure tests script errors with fail() before the call and check which processes are left, or
 * which error text comes back. apps_using_input also takes a simulated system version, because
 * below 14.2 it must answer without asking CoreAudio at all.
 */
#include "pelu/audio_capture/macos/audio_apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pelu/log/log.h"
#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/platform/sim/sim_os_version.h"

namespace pelu::audio_capture::macos {
namespace {

using namespace pelu::platform;
using sim::SimCall;

// Both flags default to false, so a row such as {502, "com.example.app"} describes a process that
// neither plays nor records.
struct Proc {
  std::int32_t pid;
  const char* bundle_id;
  bool output = false;
  bool input = false;
};

// The expected map entry. The flags speak for the whole group: with 601 silent and 602 playing,
// the Zoom group counts as playing. The pids are listed in the order in which the processes were
// added.
struct Group {
  const char* key;
  const char* name;
  std::vector<std::int32_t> pids;
  bool output;
  bool input;
  AppKind kind;
};

struct Row {
  const char* what;
  std::vector<Proc> procs;
  std::vector<Group> groups;  // in key order
};

TEST(ListAudioApps, GroupingAndNaming) {
  // The real pid of the test process. With it even com.apple.WebKit.WebContent yields no group,
  // although another pid with a WebKit identifier lands under Safari, so the pid decides before
  // the identifier is matched.
  const std::int32_t own = ::getpid();
  const Row rows[] = {
      {"own processes and processes without a bundle identifier never appear",
       {{own, "de.pelumed.desktop", true},
        {own, "com.apple.WebKit.WebContent", true},
        {501, "", true},
        {502, "com.example.app"}},
       {{"com.example.app", "app", {502}, false, false, AppKind::Unknown}}},
      {"two zoom processes form one playing group",
       {{601, "us.zoom.xos"}, {602, "us.zoom.caphost", true}},
       {{"us.zoom.", "Zoom", {601, 602}, true, false, AppKind::Zoom}}},
      {"unknown identifiers: last word, no dot, trailing dot",
       {{701, "com.example.tool"}, {702, "tool"}, {703, "com.example."}},
       {{"com.example.", "", {703}, false, false, AppKind::Unknown},
        {"com.example.tool", "tool", {701}, false, false, AppKind::Unknown},
        {"tool", "tool", {702}, false, false, AppKind::Unknown}}},
      {"teams2 and teams are separate groups, webkit helpers are safari",
       {{801, "com.microsoft.teams", false, true},
        {802, "com.microsoft.teams2.helper", true},
        {803, "com.apple.WebKit.GPU", true},
        {804, "com.apple.Safari"}},
       {{"com.apple.Safari", "Safari", {804}, false, false, AppKind::Safari},
        {"com.apple.WebKit", "Safari", {803}, true, false, AppKind::Safari},
        {"com.microsoft.teams", "Microsoft Teams", {801}, false, true, AppKind::Teams},
        {"com.microsoft.teams2", "Microsoft Teams", {802}, true, false, AppKind::Teams}}},
      {"process ids of 0 or below are skipped",
       {{0, "com.example.zero", true}, {-3, "com.example.neg", true}},
       {}},
      {"byte-wise key order puts capitals first",
       {{901, "org.mozilla.firefox"}, {902, "Cisco-Systems.Spark"}},
       {{"Cisco-Systems.Spark", "Webex", {902}, false, false, AppKind::Webex},
        {"org.mozilla.firefox", "Firefox", {901}, false, false, AppKind::Firefox}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new simulator per row, or the processes of earlier rows would turn up in later groups.
    sim::SimCoreAudio ca;
    // Object ids are handed out by add_process, so they are noted by pid here to work out the
    // expected objects further down.
    std::map<std::int32_t, AudioObjectID> objects;
    for (const Proc& p : row.procs)
      objects[p.pid] = ca.add_process({p.pid, p.bundle_id, p.output, p.input, {}});
    auto apps = list_audio_apps(ca);
    ASSERT_TRUE(apps);
    // Must be an ASSERT: the loop below advances the iterator once per expected group without
    // looking for the end.
    ASSERT_EQ(apps->size(), row.groups.size());
    auto it = apps->begin();
    for (const Group& g : row.groups) {
      // The map iterates in key order, so the groups of a row must be written in byte order: 'C'
      // (0x43) comes before 'o' (0x6F), hence Cisco-Systems.Spark before org.mozilla.firefox.
      EXPECT_EQ(it->first, g.key);
      EXPECT_EQ(it->second.name, g.name);
      EXPECT_EQ(it->second.pids, g.pids);
      std::vector<std::uint32_t> expected_objects;
      expected_objects.reserve(g.pids.size());
      // objects has to run parallel to pids, the same process at the same index in both.
      for (auto pid : g.pids) expected_objects.push_back(objects[pid]);
      EXPECT_EQ(it->second.objects, expected_objects);
      EXPECT_EQ(it->second.running_output, g.output);
      EXPECT_EQ(it->second.running_input, g.input);
      EXPECT_EQ(it->second.kind, g.kind);
      ++it;
    }
  }
}

// A scripted failure hits one matching read and is then used up. The pid failure therefore strikes
// process 11. That one is skipped before its identifier is read, so the identifier failure strikes
// 12, and the two activity failures are left for 13. Changing the order of the reads or of the
// processes moves the failures elsewhere.
TEST(ListAudioApps, FailedReads) {
  sim::SimCoreAudio ca;
  ca.add_process({11, "com.example.first", true, true, {}});
  ca.add_process({12, "com.example.second", true, true, {}});
  ca.add_process({13, "com.example.third", true, true, {}});
  // First process: its pid cannot be read (skipped); second: its bundle id cannot be
  // read (skipped); third: its activity reads fail (kept, counted inactive).
  ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError,
          kAudioProcessPropertyPID);
  ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError,
          kAudioProcessPropertyBundleID);
  ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError,
          kAudioProcessPropertyIsRunningOutput);
  ca.fail(SimCall::AudioObjectGetPropertyData, kAudioHardwareBadObjectError,
          kAudioProcessPropertyIsRunningInput);
  auto apps = list_audio_apps(ca);
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ(apps->begin()->first, "com.example.third");
  EXPECT_FALSE(apps->begin()->second.running_output);
  EXPECT_FALSE(apps->begin()->second.running_input);

  // Without the size of the process list there is nothing to enumerate, so here the whole call
  // fails instead of skipping a process. The status -50 is printed as a number, whereas a
  // four-character status is printed as its characters, as 'stop' in the last test.
  ca.fail(SimCall::AudioObjectGetPropertyDataSize, -50);
  auto failed = list_audio_apps(ca);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "AudioObjectGetPropertyDataSize failed: -50");
}

// Zoom was added first, yet Teams leads, because the answer follows the group keys. The groups
// com.microsoft.teams and com.microsoft.teams2 both have the kind Teams, which is reported once.
// The recorder is dropped as unknown, and Chrome because it only plays.
TEST(AppsUsingInput, KnownRecordingAppsOnceEachInKeyOrder) {
  sim::SimCoreAudio ca;
  sim::SimOsVersion os({14, 2, 0});
  ca.add_process({21, "us.zoom.xos", false, true, {}});
  ca.add_process({22, "com.microsoft.teams2", false, true, {}});
  ca.add_process({23, "com.microsoft.teams", false, true, {}});
  ca.add_process({24, "com.example.recorder", false, true, {}});
  ca.add_process({25, "com.google.Chrome", true, false, {}});
  auto kinds = apps_using_input(ca, os);
  ASSERT_TRUE(kinds);
  EXPECT_EQ(*kinds, (std::vector<AppKind>{AppKind::Teams, AppKind::Zoom}));
}

// 14.1.9 sits just under the limit. The answer is an empty success, not an error, and the zero
// call counts prove that the version is checked before the first CoreAudio read.
TEST(AppsUsingInput, BelowFourteenTwoWithoutTouchingCoreAudio) {
  sim::SimCoreAudio ca;
  sim::SimOsVersion os({14, 1, 9});
  ca.add_process({21, "us.zoom.xos", false, true, {}});
  auto kinds = apps_using_input(ca, os);
  ASSERT_TRUE(kinds);
  EXPECT_TRUE(kinds->empty());
  EXPECT_EQ(ca.calls(SimCall::AudioObjectGetPropertyDataSize), 0u);
  EXPECT_EQ(ca.calls(SimCall::AudioObjectGetPropertyData), 0u);
}

TEST(AppsUsingInput, EnumerationFailureIsLoggedAndReturned) {
  pelu::log::Capture logs;
  sim::SimCoreAudio ca;
  sim::SimOsVersion os;
  ca.fail(SimCall::AudioObjectGetPropertyDataSize, kAudioHardwareNotRunningError);
  auto kinds = apps_using_input(ca, os);
  ASSERT_FALSE(kinds);
  EXPECT_TRUE(
      logs.contains("pelu_audio_capture::macos",
                    "process enumeration failed: AudioObjectGetPropertyDataSize failed: 'stop'"));
}

}  // namespace
}  // namespace pelu::audio_capture::macos
