// The main page's own use of the microphone, as the probe reads it.
#include "pelu/shell/calls/page_microphone.h"

#include <gtest/gtest.h>

#include "pelu/framework/mock/mock_app.h"

namespace pelu::shell {
namespace {

TEST(ProbePageMicrophone, ActiveAndMutedCountNoneAndNoAnswerDoNotAndAGoneViewLeavesTheFlag) {
  auto app = fw::mock::MockApp::create();
  fw::WindowSpec spec;
  spec.label = "main";
  spec.content = *Url::parse("https://praxis.example/");
  ASSERT_TRUE(app->build_window(spec));
  auto main = app->window("main");
  auto cell = std::make_shared<std::atomic<bool>>(false);

  struct Row {
    std::optional<fw::MediaCaptureState> state;
    bool expect;
  };
  const Row rows[] = {
      {fw::MediaCaptureState::Active, true},
      {fw::MediaCaptureState::None, false},
      {fw::MediaCaptureState::Muted, true},
      {std::nullopt, false},  // the web view does not answer
  };
  for (const Row& r : rows) {
    main->set_microphone_capture_state(r.state);
    probe_page_microphone(cell, *main);
    EXPECT_EQ(cell->load(), r.expect);
  }
  main->set_microphone_capture_state(fw::MediaCaptureState::Active);
  probe_page_microphone(cell, *main);
  ASSERT_TRUE(main->destroy());
  main->set_microphone_capture_state(fw::MediaCaptureState::None);
  probe_page_microphone(cell, *main);
  EXPECT_TRUE(cell->load()) << "without a web view the flag keeps its value";
}

}  // namespace
}  // namespace pelu::shell
