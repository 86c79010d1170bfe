// The audio event stream's messages and the frame encoding.
#include "pelu/shell/recording/audio_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pelu/audio_capture/pcm16_base64.h"
#include "recording_fixture.h"

namespace pelu::shell::testing {
namespace {

using namespace audio_capture;

// Checks how capture events become the JSON messages a page receives, and how samples become
// base64 text inside them. Messages are compared as whole texts, which fixes the order of the keys
// too. The last test sends events through a real channel object over a PageChannel and checks the
// result and the log when the page is gone.
TEST(AudioEvents, EachEventHasItsMessageWithKeysInOrder) {
  struct Row {
    const char* what;
    CaptureEvent event;
    const char* message;
  };
  // After its samples a Frame takes seq and then pts, as the empty frame with 1 and 0 shows. The
  // first frame's bytes are 00 00, FF 7F and 01 80, which give "AAD/fwGA".
  const Row rows[] = {
      {"first frame of three samples", Frame{{0.0f, 1.0f, -1.0f}, 0, 0},
       R"({"type":"frame","seq":0,"pts":0,"pcm":"AAD/fwGA"})"},
      {"a later frame", Frame{{0.5f}, 7, 7}, R"({"type":"frame","seq":7,"pts":7,"pcm":"AEA="})"},
      {"an empty frame", Frame{{}, 1, 0}, R"({"type":"frame","seq":1,"pts":0,"pcm":""})"},
      {"silence", SilenceSuspected{12}, R"({"type":"silence_suspected","seconds":12})"},
      {"overrun", Overrun{3}, R"({"type":"overrun","dropped_frames":3})"},
      {"process exited", ProcessExited{}, R"({"type":"ended","reason":"process_exited"})"},
      {"failure", Failed{{CaptureErrorKind::CaptureFailed}},
       R"({"type":"error","code":"capture_failed","message":"capture failed"})"},
      {"rate failure", Failed{{CaptureErrorKind::UnsupportedSampleRate, 7999}},
       R"({"type":"error","code":"unsupported_sample_rate","message":"unsupported sample rate 7999"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(audio_event_message(row.event).dump(), row.message);
  }
}

TEST(AudioEvents, TheEncodingScalesClampsAndRoundsHalvesAwayFromZero) {
  struct Row {
    std::vector<float> samples;
    const char* base64;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {{}, ""},
      {{0.0f}, "AAA="},                   // 00 00
      {{1.0f}, "/38="},                   // FF 7F
      {{-1.0f}, "AYA="},                  // 01 80: -32767, not -32768
      {{0.5f}, "AEA="},                   // 00 40: 16383.5 rounds to 16384
      {{-0.5f}, "AMA="},                  // 00 C0: -16384
      {{2.0f}, "/38="},                   // clamped
      {{-7.0f}, "AYA="},                  // clamped
      {{nan}, "AAA="},                    // a NaN gives 0
      {{0.0f, 1.0f, -1.0f}, "AAD/fwGA"},  // three samples: 8 characters, no padding
  };
  for (const Row& row : rows) {
    EXPECT_EQ(encode_pcm16_base64(row.samples), row.base64);
  }
  // n samples make 2n bytes, and every three bytes, or a started group of them, make four
  // characters. For 320 samples that is 640 bytes, 214 groups and 856 characters.
  for (std::size_t n : {1u, 2u, 3u, 320u, 1600u}) {
    EXPECT_EQ(encode_pcm16_base64(std::vector<float>(n, 0.25f)).size(), 4 * ((2 * n + 2) / 3));
  }
}

TEST(AudioEvents, ARefusedMessageWarnsAndAnsweredFalse) {
  log::Capture logs;
  auto page = std::make_shared<PageChannel>();
  fw::Channel channel(3, page);
  EXPECT_TRUE(send_audio_event(channel, Overrun{1}));
  page->set_gone();
  EXPECT_FALSE(send_audio_event(channel, Overrun{2}));
  // A channel without a sink refuses the message as well.
  EXPECT_FALSE(send_audio_event(fw::Channel(), ProcessExited{}));
  // Only the message sent before the page went away was kept.
  EXPECT_EQ(page->messages().size(), 1u);
  EXPECT_TRUE(logs.contains("pelu_med_desktop_lib::audio_commands", "frame channel closed"));
}

}  // namespace
}  // namespace pelu::shell::testing
