// The audio commands through the dispatcher, on the process-tap backend over the
// simulated CoreAudio.
#include "pelu/shell/recording/audio_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recording_fixture.h"

namespace pelu::shell::testing {
namespace {

using audio_capture::StopReason;
using platform::sim::sine;

// Sends each audio command by name through the dispatcher and compares the JSON answer, the page
// channel's messages, the log and the simulated CoreAudio's live objects. Command answers come
// back before the call returns, but frames are made by a capture worker on its own thread. A test
// therefore runs I/O cycles first, then waits on the channel or with eventually before it counts
// anything. The helpers turn a frame's base64 text back into samples, so that the sound itself can
// be measured.
constexpr const char* kTeams = "app:com.microsoft.teams2";

// Tests compare the whole text, so the order of the keys is checked along with the values.
std::string compact(const Json& j) { return j.dump(); }

// Standard padded base64 to bytes; none for a text that is not.
std::optional<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded base64 comes in groups of four characters, so the loop below can read text[i + k]
  // without a further bounds check.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      std::size_t v = 0;
      if (c == '=') {
        ++pad;
      } else {
        v = kAlphabet.find(c);
        // Refuses a character outside the alphabet, and also a data character that follows a '='
        // in the same group.
        if (v == std::string::npos || pad > 0) return std::nullopt;
      }
      // Each character adds six bits and a '=' adds six zero bits, so the group ends as 24 bits,
      // the first byte on top.
      group = group << 6 | std::uint32_t(c == '=' ? 0 : v);
    }
    out.push_back(std::uint8_t(group >> 16));
    // One '=' leaves two bytes and two leave one. For example "AEA=" gives the group 0x004000 with
    // pad 1, so 00 and 40 are kept and the last byte is dropped.
    if (pad < 2) out.push_back(std::uint8_t(group >> 8));
    if (pad < 1) out.push_back(std::uint8_t(group));
  }
  return out;
}

// The decoded little-endian 16-bit samples of a frame, scaled back to [-1, 1].
std::vector<float> decode_frame(const Json& frame) {
  auto bytes = base64_decode(frame["pcm"].get<std::string>());
  std::vector<float> out;
  // Text that does not decode gives no samples, so the caller's check of the frame size fails
  // instead of the helper.
  if (!bytes) return out;
  for (std::size_t k = 0; k + 1 < bytes->size(); k += 2) {
    // The low byte comes first and the cast restores the sign: 01 80 becomes 0x8001, which is
    // -32767, and the division below gives -1.0.
    auto v = std::int16_t(std::uint16_t((*bytes)[k] | (*bytes)[k + 1] << 8));
    out.push_back(float(v) / 32767.0f);
  }
  return out;
}

struct Tone {
  double rms = 0;
  double rising_crossings_hz = 0;
};

// Finds the level as the root mean square, and the frequency by counting the steps from below zero
// to zero or above. A sine makes one such step per period, so the count divided by the duration in
// seconds is its frequency. The samples must not be empty, as both results divide by their number.
Tone measure(const std::vector<float>& samples, double rate_hz) {
  double sum = 0;
  int crossings = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    sum += double(samples[k]) * samples[k];
    if (k > 0 && samples[k - 1] < 0 && samples[k] >= 0) ++crossings;
  }
  return {std::sqrt(sum / double(samples.size())), crossings / (double(samples.size()) / rate_hz)};
}

class AudioCommands : public RecordingFixture {
 protected:
  // A discarded frame_len leaves the key out of the arguments, while a null one is sent as null;
  // the tests need to tell these two cases apart. The fixture's call adds the channel under
  // "onEvent".
  Answer start(const char* source, std::uint32_t rate, const Json& frame_len,
               const std::shared_ptr<PageChannel>& channel) {
    Json args = {{"sourceId", source}, {"sampleRate", rate}};
    if (!frame_len.is_discarded()) args["frameLen"] = frame_len;
    return call("desktop_audio_start", std::move(args), channel);
  }
  Answer start(const char* source, std::uint32_t rate,
               const std::shared_ptr<PageChannel>& channel) {
    return start(source, rate, Json(Json::value_t::discarded), channel);
  }
};

TEST_F(AudioCommands, CapabilitiesAnswerTheBackendsRecordInOrder) {
  os.set({15, 4, 1});
  EXPECT_EQ(
      compact(call("desktop_audio_capabilities").value),
      R"({"perProcess":true,"endpoint":true,"osVersion":"macOS 15.4.1","permission":"unknown"})");
  // On 14.1 both ways of capturing are reported as missing, yet the command itself still succeeds.
  os.set({14, 1, 0});
  auto old = call("desktop_audio_capabilities");
  EXPECT_TRUE(old.ok);
  EXPECT_EQ(
      compact(old.value),
      R"({"perProcess":false,"endpoint":false,"osVersion":"macOS 14.1.0","permission":"unknown"})");
}

TEST_F(AudioCommands, SourcesListKnownAppsUnknownAppsAndTheEndpointLast) {
  auto only = call("desktop_audio_list_sources");
  ASSERT_TRUE(only.ok);
  EXPECT_EQ(
      compact(only.value),
      R"([{"id":"endpoint","kind":"endpoint","name":"","pids":[],"isRendering":false,"preselect":false}])");

  // The apps are added in another order than the expected list, which is ordered by id with the
  // endpoint last. Chrome's helper process must appear under the id of Chrome itself, and an
  // unknown bundle is named by its last part, "player". Teams and Chrome both play, but only Teams
  // is preselected.
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  add_app(4200, "com.google.Chrome.helper", sine(1000, 0.25f));
  add_app(4300, "com.apple.Safari", {}, false);
  add_app(4400, "org.example.player", {}, false);
  auto listed = call("desktop_audio_list_sources");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(
      compact(listed.value),
      R"([{"id":"app:com.apple.Safari","kind":"app","name":"Safari","wellKnown":"safari","pids":[4300],"isRendering":false,"preselect":false},)"
      R"({"id":"app:com.google.Chrome","kind":"app","name":"Google Chrome","wellKnown":"chrome","pids":[4200],"isRendering":true,"preselect":false},)"
      R"({"id":"app:com.microsoft.teams2","kind":"app","name":"Microsoft Teams","wellKnown":"teams","pids":[4100],"isRendering":true,"preselect":true},)"
      R"({"id":"app:org.example.player","kind":"app","name":"player","pids":[4400],"isRendering":false,"preselect":false},)"
      R"({"id":"endpoint","kind":"endpoint","name":"","pids":[],"isRendering":true,"preselect":false}])");
}

TEST(AudioSources, ProcessIdsAreWrittenAsUnsignedNumbers) {
  // A process id is signed here but is written as its unsigned 32-bit value, so -5 becomes
  // 4294967296 - 5 = 4294967291.
  audio_capture::SourceInfo info{"app:x", audio_capture::SourceApp{"x", {1, -5, 2147483647}}, false,
                                 false};
  EXPECT_EQ(
      map_audio_sources({info}).dump(),
      R"([{"id":"app:x","kind":"app","name":"x","pids":[1,4294967291,2147483647],"isRendering":false,"preselect":false}])");
}

TEST_F(AudioCommands, ListFailuresAnswerTheCaptureErrorsCode) {
  os.set({14, 1, 0});
  auto old = call("desktop_audio_list_sources");
  EXPECT_FALSE(old.ok);
  EXPECT_EQ(compact(old.value),
            R"({"code":"unsupported","message":"not supported on this platform / OS version"})");
  // The version is raised again first; otherwise the old system would answer "unsupported" and
  // hide the failing CoreAudio call. The status number -50 does not appear in the answer.
  os.set({15, 4, 0});
  ca.fail(platform::sim::SimCall::AudioObjectGetPropertyDataSize, -50);
  auto failed = call("desktop_audio_list_sources");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(compact(failed.value), R"({"code":"capture_failed","message":"capture failed"})");
}

TEST_F(AudioCommands, StartAnswersTheRateTheFrameLengthAndTheEncoding) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  struct Row {
    std::uint32_t rate;
    Json frame_len;  // discarded: the key is left out
    const char* answer;
  };
  // Without a length, or with null, a frame holds a tenth of a second: 48000 / 10 = 4800 and 16000
  // / 10 = 1600 samples.
  const Row rows[] = {
      {48000, Json(Json::value_t::discarded),
       R"({"sampleRate":48000,"frameLen":4800,"encoding":"pcm16-base64"})"},
      {48000, nullptr, R"({"sampleRate":48000,"frameLen":4800,"encoding":"pcm16-base64"})"},
      {16000, Json(Json::value_t::discarded),
       R"({"sampleRate":16000,"frameLen":1600,"encoding":"pcm16-base64"})"},
      {16000, 320, R"({"sampleRate":16000,"frameLen":320,"encoding":"pcm16-base64"})"},
      // Ten seconds of audio is the longest frame.
      {16000, 160000, R"({"sampleRate":16000,"frameLen":160000,"encoding":"pcm16-base64"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    // Nothing stops the capture between rows, so from the second row on each start also replaces
    // the one before.
    auto answer = start(kTeams, row.rate, row.frame_len, std::make_shared<PageChannel>());
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(compact(answer.value), row.answer);
    EXPECT_TRUE(supervisor().is_active());
  }
}

TEST_F(AudioCommands, BadRatesAndFrameLengthsAreRefusedAsUnsupportedRates) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  struct Row {
    std::uint32_t rate;
    Json frame_len;
    const char* error;
  };
  // A bad frame length gets the same error as a bad rate, and the message names the rate even when
  // that rate is fine. At 16000 the limit is 10 * 16000 = 160000, so 160001 is the first length
  // refused. The lengths at 48000 are 2^40, whose low 32 bits are all zero, and the largest 64-bit
  // number; they must be refused rather than cut short or overflow.
  const Row rows[] = {
      {16000, 0, R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 16000"})"},
      {9, Json(Json::value_t::discarded),
       R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 9"})"},
      {7999, 480, R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 7999"})"},
      {16000, 160001,
       R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 16000"})"},
      {48000, 1099511627776ull,
       R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 48000"})"},
      {48000, 18446744073709551615ull,
       R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 48000"})"},
      {0, 1, R"({"code":"unsupported_sample_rate","message":"unsupported sample rate 0"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(compact(row.frame_len) + " at " + std::to_string(row.rate));
    auto answer = start(kTeams, row.rate, row.frame_len, std::make_shared<PageChannel>());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(compact(answer.value), row.error);
    EXPECT_FALSE(supervisor().is_active());
    // A refused start must leave no tap, aggregate device or I/O procedure behind.
    expect_nothing_live();
  }
}

TEST_F(AudioCommands, AnOverlongFrameLeavesARunningCaptureAlone) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  auto channel = std::make_shared<PageChannel>();
  ASSERT_TRUE(start(kTeams, 48000, 480, channel).ok);
  // The generation is noted so that a later change would show that the refused start had touched
  // the running capture.
  auto generation = supervisor().generation();
  EXPECT_FALSE(start(kTeams, 48000, Json(1ull << 40), std::make_shared<PageChannel>()).ok);
  EXPECT_TRUE(supervisor().is_active());
  EXPECT_EQ(supervisor().generation(), generation);
  // One cycle brings 480 frames at 48 kHz, exactly one frame of this capture, so a message proves
  // that it still delivers.
  ca.run_io_cycles(1);
  EXPECT_TRUE(channel->wait_count(1));
  EXPECT_FALSE(logs.any_contains("reason=Replaced"));
}

TEST_F(AudioCommands, ArgumentErrorsRunNoBody) {
  // The app exists, so a row cannot fail merely because its source is not there.
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  struct Row {
    const char* what;
    Json args;
    bool channel;
  };
  // Each row breaks one argument and keeps the others valid. 4294967296 is 2^32, one more than a
  // 32-bit rate can hold.
  const Row rows[] = {
      {"no sourceId", {{"sampleRate", 16000}}, true},
      {"sourceId a number", {{"sourceId", 5}, {"sampleRate", 16000}}, true},
      {"no sampleRate", {{"sourceId", kTeams}}, true},
      {"negative sampleRate", {{"sourceId", kTeams}, {"sampleRate", -1}}, true},
      {"sampleRate above 32 bits", {{"sourceId", kTeams}, {"sampleRate", 4294967296ull}}, true},
      {"fractional frameLen",
       {{"sourceId", kTeams}, {"sampleRate", 16000}, {"frameLen", 1.5}},
       true},
      {"negative frameLen", {{"sourceId", kTeams}, {"sampleRate", 16000}, {"frameLen", -1}}, true},
      {"text frameLen", {{"sourceId", kTeams}, {"sampleRate", 16000}, {"frameLen", "1600"}}, true},
      {"no channel", {{"sourceId", kTeams}, {"sampleRate", 16000}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto answer = call("desktop_audio_start", row.args,
                       row.channel ? std::make_shared<PageChannel>() : nullptr);
    EXPECT_FALSE(answer.ok);
    // An argument error is a plain text that names the command, unlike a capture error, which is
    // an object with a code.
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_NE(answer.value.get<std::string>().find("desktop_audio_start"), std::string::npos);
    // A generation still at 0 shows that no start reached the supervisor.
    EXPECT_EQ(supervisor().generation(), 0u) << "the supervisor was asked";
  }
  auto no_flag = call("desktop_set_recording_active", Json::object());
  EXPECT_FALSE(no_flag.ok);
  EXPECT_FALSE(recording->is_active());
}

TEST_F(AudioCommands, WithoutTheStatesTheFrameworksStateErrorAnswers) {
  // This application manages neither AudioState nor RecordingState, unlike the one in the fixture.
  auto bare = fw::mock::MockApp::create();
  for (const char* command : {"desktop_audio_capabilities", "desktop_audio_list_sources",
                              "desktop_audio_stop", "desktop_set_recording_active"}) {
    SCOPED_TRACE(command);
    Answer answer;
    // Every command gets a valid "active" flag, so the recording command cannot fail on its
    // argument before it looks for its state.
    auto inv = bare->invocation(command, {{"active", true}}, "main",
                                [&](bool ok, Json v) { answer = {ok, std::move(v)}; });
    // The handler returns true because it knows the command; the failure arrives through the
    // answer.
    ASSERT_TRUE(invoke_handler(inv));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.is_string());
  }
}

TEST_F(AudioCommands, FramesArriveNumberedAndCarryTheTappedAppOnly) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  add_app(4200, "com.google.Chrome", sine(1000, 0.5f));
  auto channel = std::make_shared<PageChannel>();
  auto answer = start(kTeams, 16000, channel);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // 480 frames per cycle at 48 kHz: a 1600-sample frame at 16 kHz takes 10 cycles.
  // Each batch is taken by the worker before the next, so no chunk is dropped.
  for (std::size_t batch = 1; batch <= 8; ++batch) {
    ca.run_io_cycles(10);
    // The wait asks for one frame less than the audio fed so far, which leaves room for what the
    // resampler still holds back. After eight batches seven frames are certain, as the check below
    // expects.
    ASSERT_TRUE(channel->wait_count(batch - 1));
  }
  auto messages = channel->messages();
  ASSERT_GE(messages.size(), 7u);
  std::vector<float> samples;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& m = messages[i];
    ASSERT_EQ(m.value("type", ""), "frame");
    EXPECT_EQ(m["seq"].get<std::uint64_t>(), i);
    // The pts counts samples, not time: the third frame, i = 2, starts at 3200.
    EXPECT_EQ(m["pts"].get<std::uint64_t>(), i * 1600);
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "seq", "pts", "pcm"}));
    auto frame = decode_frame(m);
    ASSERT_EQ(frame.size(), 1600u);
    if (i > 0)
      samples.insert(samples.end(), frame.begin(), frame.end());  // past the resampler's start
  }
  // The level of a 0.5 sine and its frequency: Teams alone, no 1 kHz of Chrome.
  Tone tone = measure(samples, 16000);
  // A sine of amplitude 0.5 has an RMS of about 0.354. With Chrome's equally loud tone mixed in it
  // would be sqrt(0.125 + 0.125) = 0.5, far outside the tolerance.
  EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.02);
  // At least six frames are measured, 9600 samples or 0.6 seconds, so one crossing lost at an edge
  // shifts the result by less than 2 Hz.
  EXPECT_NEAR(tone.rising_crossings_hz, 440.0, 10.0);
}

TEST_F(AudioCommands, StopAnswersTheCountsAndZerosWhenIdle) {
  EXPECT_EQ(compact(call("desktop_audio_stop").value), R"({"frames":0,"droppedFrames":0})");
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  auto channel = std::make_shared<PageChannel>();
  ASSERT_TRUE(start(kTeams, 48000, 480, channel).ok);
  // With 480-sample frames at 48 kHz each cycle fills one frame, so three cycles give three
  // messages.
  ca.run_io_cycles(3);
  ASSERT_TRUE(channel->wait_count(3));
  auto stopped = call("desktop_audio_stop");
  ASSERT_TRUE(stopped.ok);
  // The worker's last, zero-padded frame reaches the channel before the answer and
  // is counted.
  auto frames = stopped.value["frames"].get<std::uint64_t>();
  EXPECT_EQ(frames, channel->messages().size());
  EXPECT_GE(frames, 3u);
  EXPECT_EQ(compact(stopped.value),
            R"({"frames":)" + std::to_string(frames) + R"(,"droppedFrames":0})");
  EXPECT_TRUE(logs.contains(
      "pelu_audio_capture::supervisor",
      "capture ended: reason=Requested frames=" + std::to_string(frames) + " dropped=0"));
  expect_nothing_live();
  // The counts belong to the capture that ended; a second stop finds none and answers zeros again.
  EXPECT_EQ(compact(call("desktop_audio_stop").value), R"({"frames":0,"droppedFrames":0})");
}

TEST_F(AudioCommands, ASecondStartReplacesTheFirstAndCountsAgainFromZero) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  auto first = std::make_shared<PageChannel>();
  ASSERT_TRUE(start(kTeams, 48000, 480, first).ok);
  ca.run_io_cycles(2);
  ASSERT_TRUE(first->wait_count(2));
  auto second = std::make_shared<PageChannel>();
  ASSERT_TRUE(start("endpoint", 48000, 480, second).ok);
  // The first channel has its two full frames and at most one padded last frame. The total is
  // taken after the second start has answered, and it must not grow from then on.
  auto first_total = first->messages().size();
  EXPECT_LE(first_total, 3u);
  ca.run_io_cycles(2);
  ASSERT_TRUE(second->wait_count(2));
  EXPECT_EQ(second->messages()[0]["seq"], 0);
  EXPECT_EQ(first->messages().size(), first_total);
  // A replaced capture sends its page no "ended" message; only the log tells of it.
  for (const auto& m : first->messages()) EXPECT_EQ(m["type"], "frame");
  EXPECT_TRUE(logs.any_contains("capture ended: reason=Replaced"));
}

TEST_F(AudioCommands, TheTappedAppQuittingEndsTheCaptureWithAnEndedMessage) {
  auto teams = add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  auto channel = std::make_shared<PageChannel>();
  ASSERT_TRUE(start(kTeams, 48000, 480, channel).ok);
  ca.run_io_cycles(1);
  ASSERT_TRUE(channel->wait_count(1));
  ca.remove_process(teams);
  // The worker looks at the tapped processes only when its clock moves on, so removing the app
  // alone would not end the capture.
  run_process_check();
  ASSERT_TRUE(channel->wait_type("ended"));
  // The "ended" message can reach the page before the supervisor turns inactive, so this state
  // needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return !supervisor().is_active(); }));
  auto messages = channel->messages();
  EXPECT_EQ(compact(messages.back()), R"({"type":"ended","reason":"process_exited"})");
  ASSERT_TRUE(eventually([&] { return logs.any_contains("capture ended: reason=SourceEnded"); }));
  expect_nothing_live();
}

TEST_F(AudioCommands, AClosedChannelStopsTheCaptureAndWarnsOnce) {
  add_app(4100, "com.microsoft.teams2", sine(440, 0.5f));
  auto channel = std::make_shared<PageChannel>();
  ASSERT_TRUE(start(kTeams, 48000, 480, channel).ok);
  // The channel is closed before the first cycle, so the very first frame is refused.
  channel->set_gone();
  ca.run_io_cycles(5);
  ASSERT_TRUE(eventually([&] { return !supervisor().is_active(); }));
  ASSERT_TRUE(eventually([&] { return logs.any_contains("capture ended: reason=ConsumerGone"); }));
  std::size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.target == "pelu_med_desktop_lib::audio_commands" && r.message == "frame channel closed") {
      EXPECT_EQ(r.level, log::Level::Warn);
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1u);
  // Five cycles hold enough audio for five frames, but after the first refusal the worker must not
  // try to send again.
  EXPECT_EQ(channel->attempts(), 1u);
  expect_nothing_live();
}

TEST_F(AudioCommands, TheRecordingFlagLogsOnlyChanges) {
  const char* target = "pelu_med_desktop_lib::audio_commands";
  // A successful call answers null. The repeated call below succeeds too, but must add no log
  // line.
  EXPECT_TRUE(call("desktop_set_recording_active", {{"active", true}}).value.is_null());
  EXPECT_TRUE(call("desktop_set_recording_active", {{"active", true}}).ok);
  EXPECT_TRUE(recording->is_active());
  EXPECT_TRUE(call("desktop_set_recording_active", {{"active", false}}).ok);
  std::vector<std::string> lines;
  for (const auto& r : logs.records())
    if (r.target == target) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"recording active: true", "recording active: false"}));
}

}  // namespace
}  // namespace pelu::shell::testing
