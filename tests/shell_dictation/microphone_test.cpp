// A run's microphone through the real microphone capture on the simulated audio
// services: its frames reach the page between start and stop, numbered from 0.

#include "pelu/platform/sim/sim_coreaudio.h"
#include "pelu/shell/dictation/dictation_system.h"
#include "pelu/test/eventually.h"
#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

class MicrophoneTest : public SupervisorTest {
 protected:
  MicrophoneTest() {
    auto mic_device = coreaudio.add_device(
        "SimInput", 16000, 1,
        [](std::uint64_t frame, std::uint32_t) { return float(frame % 100) / 200.0f; });
    coreaudio.set_default_input_device(mic_device);
    coreaudio.set_frames_per_cycle(320);
    state->services.start_microphone = mic_capture_starter(coreaudio);
  }
  // A capture still running ends before the audio services it runs on.
  ~MicrophoneTest() override { state->mic.reset(); }
  platform::sim::SimCoreAudio coreaudio;
};

TEST_F(MicrophoneTest, FramesGoStraightToThePageBetweenStartAndStop) {
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  coreaudio.run_io_cycles(3);
  ASSERT_TRUE(test::eventually([&] { return page.messages().size() >= 4; }));
  advance(400ms);
  key(KeyKind::ChordUp);
  const auto types = page.types();
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types.front(), "start");
  EXPECT_EQ(types.back(), "stop");
  std::uint64_t seq = 0;
  for (std::size_t i = 1; i + 1 < types.size(); ++i) {
    ASSERT_EQ(types[i], "frame");
    EXPECT_EQ(page.messages()[i]["seq"], seq++);
    EXPECT_EQ(page.messages()[i]["run"], 1);
  }
  EXPECT_FALSE(state->mic);
}

TEST_F(MicrophoneTest, NoInputDeviceFailsTheStartWithSourceNotFound) {
  coreaudio.set_default_input_device(0);
  Page page;
  page_ready(page);
  key(KeyKind::ChordDown);
  EXPECT_TRUE(logs.has("dictation: run=1 microphone failed: source_not_found"));
  EXPECT_EQ(page.types(), (std::vector<std::string>{"start", "cancel"}));
}

}  // namespace
}  // namespace pelu::dictation::testing
