// No dictated, selected or answer text reaches a log line, and every such text
// the supervisor held is zero before its memory is freed.

#include "supervisor_fixture.h"

namespace pelu::dictation::testing {
namespace {

constexpr const char* kMarker = "ZX-Befund-4711";

std::vector<std::string>* g_freed = nullptr;
void record_freed(const char* data, std::size_t size) {
  if (g_freed != nullptr) g_freed->emplace_back(data, size);
}

class SecretsTest : public SupervisorTest {
 protected:
  void SetUp() override {
    g_freed = &freed;
    SecretText::set_release_probe_for_testing(&record_freed);
  }
  void TearDown() override {
    state.reset();
    shared.reset();
    SecretText::set_release_probe_for_testing(nullptr);
    g_freed = nullptr;
  }
  void command_run(Page& page) {
    if (!state->page) page_ready(page);
    key(KeyKind::ChordDown);
    key(KeyKind::ChordExtra);
    advance(500ms);
    key(KeyKind::ChordUp);
    msg::Selection s;
    s.run = state->machine.run_counter;
    s.pid = 55;
    s.text = SecretText(std::string("Auswahl ") + kMarker);
    s.editability = Editability::Yes;
    deliver(std::move(s));
  }
  std::vector<std::string> freed;
};

TEST_F(SecretsTest, NoTextAppearsInAnyLogLine) {
  Page page;
  page_ready(page);
  // A dictated text.
  push_to_talk(400ms);
  deliver(text_result(1, std::string("Diktat ") + kMarker));
  deliver(msg::Inserted{clock.now()});
  // A command run's selection, answer and its actions.
  command_run(page);
  deliver(text_result(2, std::string("Antwort ") + kMarker, Outcome::Answer));
  deliver(msg::Answer{AnswerAction::Insert});
  // A search.
  command_run(page);
  msg::Result search = text_result(3, std::string("Suche ") + kMarker, Outcome::Search);
  search.engine = SearchEngine::Google;
  deliver(std::move(search));
  // A text for the editor.
  command_run(page);
  Page editor;
  deliver(msg::Listen{true, editor.channel()});
  state->selection.reset();
  deliver(text_result(4, std::string("Editor ") + kMarker));
  deliver(msg::Status{PageStatus::Ready, true, Texts{}});
  deliver(msg::Enabled{false});
  ASSERT_FALSE(logs.lines().empty());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kMarker), std::string::npos) << line;
  EXPECT_TRUE(logs.has("dictation: run=1 outcome=Text chars=21 answer_ms=0"));
}

TEST_F(SecretsTest, EveryHeldTextIsZeroBeforeItIsFreed) {
  Page page;
  page_ready(page);
  command_run(page);
  deliver(text_result(1, std::string("Antwort ") + kMarker, Outcome::Answer));
  ASSERT_TRUE(state->answer.has_value());
  queue_for_editor(*state, std::string("Warteschlange ") + kMarker);
  state->result_text.emplace(std::string("Ergebnis ") + kMarker);
  shared->last_text.with([](HeldText& t) { replace_text(t, std::string("Letzter ") + kMarker); });
  shared->restore.with([](RestoreRecord& r) {
    r.replaced.emplace(std::string("Ersetzt ") + kMarker);
    r.inserted.emplace(std::string("Eingefügt ") + kMarker);
  });
  state->release();
  EXPECT_FALSE(state->answer.has_value());
  EXPECT_TRUE(state->editor_queue.empty());
  EXPECT_FALSE(state->result_text.has_value());
  state.reset();
  shared.reset();
  ui.reset();  // the fake's own reference to the shared state
  // Every buffer freed so far, the shared state's texts included, held zeros only.
  std::size_t checked = 0;
  for (const auto& bytes : freed) {
    for (char c : bytes) ASSERT_EQ(c, 0);
    ++checked;
  }
  // The selection, the result's own copy, the answer, the queued text, the result
  // text, the last text and the two restore texts, at least.
  EXPECT_GE(checked, 8u);
}

}  // namespace
}  // namespace pelu::dictation::testing
