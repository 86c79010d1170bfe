// The dictation page commands: the JSON forms of their arguments with their
// errors, the messages they hand to the supervisor, the caller checks, and the
// settings with the switch, the privacy panes and the Fn key.

#include "pelu/shell/commands/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pelu/shell/dictation/dictation_commands.h"
#include "pelu/shell/dictation/dictation_json.h"
#include "pelu/shell/dictation/dictation_msg.h"
#include "window_fixture.h"

namespace pelu::shell::testing {
namespace {

using dictation::DictationMsg;
namespace msg = dictation::msg;

// The decoders take an enum either as a bare string or as an object with exactly one key whose
// value is null. A payload such as {"ready":1}, a second key, other letter case or a plain number
// gives no value.
TEST(DictationJson, EnumsAsNamesOrOneKeyObjects) {
  EXPECT_EQ(decode_page_status(Json("disabled")), dictation::PageStatus::Disabled);
  EXPECT_EQ(decode_page_status(Json::parse(R"({"ready":null})")), dictation::PageStatus::Ready);
  EXPECT_FALSE(decode_page_status(Json::parse(R"({"ready":1})")));
  EXPECT_FALSE(decode_page_status(Json::parse(R"({"ready":null,"offline":null})")));
  EXPECT_FALSE(decode_page_status(Json("Ready")));
  EXPECT_FALSE(decode_page_status(Json(0)));
  EXPECT_EQ(decode_page_reason(Json("quota_exceeded")), dictation::PageReason::QuotaExceeded);
  // An unknown reason name is not an error but becomes Failed. Only a value of the wrong kind,
  // such as the number 3, is refused.
  EXPECT_EQ(decode_page_reason(Json("whatever")), dictation::PageReason::Failed);
  EXPECT_FALSE(decode_page_reason(Json(3)));
  EXPECT_EQ(decode_search_engine(Json("ecosia")), dictation::SearchEngine::Ecosia);
  // Engines have no such fallback: a number, an unknown name and null each give no value. Inside a
  // result record the outcome is milder, as the ResultDto test shows with engine 5.
  EXPECT_FALSE(decode_search_engine(Json(5)));
  EXPECT_FALSE(decode_search_engine(Json("yahoo")));
  EXPECT_FALSE(decode_search_engine(Json(nullptr)));
  EXPECT_EQ(decode_refusal(Json("in_room")), dictation::Refusal::InRoom);
  EXPECT_EQ(decode_refusal(Json("expired")), dictation::Refusal::Expired);
  // Refusals fold unknown names into Other, so "busy" still counts as a refusal.
  // TheMuteProtocolOnlyFromTheMainWindow relies on this again through the command.
  EXPECT_EQ(decode_refusal(Json("busy")), dictation::Refusal::Other);
  EXPECT_EQ(decode_answer_action(Json::parse(R"({"editor":null})")),
            dictation::AnswerAction::Editor);
  EXPECT_FALSE(decode_answer_action(Json("dismiss")));
  EXPECT_EQ(decode_permission_kind(Json("insertText")), PermissionKind::InsertText);
  EXPECT_FALSE(decode_permission_kind(Json("inserttext")));
}

TEST(DictationJson, ResultDto) {
  // The optional fields may be null or missing, and an unknown key like "extra" is ignored. A
  // missing text becomes the empty string rather than an absent value.
  auto r = decode_result_dto(Json::parse(
      R"({"run":7,"outcome":"search","reason":null,"engine":"ecosia","model":null,"extra":[1]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->run, 7u);
  EXPECT_EQ(r->outcome, dictation::Outcome::Search);
  EXPECT_EQ(r->text, "");
  EXPECT_FALSE(r->reason);
  EXPECT_FALSE(r->cleanup_failed);
  EXPECT_EQ(r->engine, dictation::SearchEngine::Ecosia);
  EXPECT_FALSE(r->model);

  // The run is a 32-bit unsigned number: 4294967295 is the largest that fits, and the list below
  // refuses 4294967296. Engine 5 cannot be decoded, yet the record is accepted with its engine
  // left empty.
  auto full = decode_result_dto(Json::parse(
      R"({"run":4294967295,"outcome":{"error":null},"text":"Hallo","reason":"whatever","cleanupFailed":true,"engine":5,"model":"m1"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->run, 4294967295u);
  EXPECT_EQ(full->reason, dictation::PageReason::Failed);
  EXPECT_TRUE(full->cleanup_failed);
  EXPECT_FALSE(full->engine);
  EXPECT_EQ(full->model, "m1");

  // Each row breaks one rule: run and outcome are required, run must lie in range, the outcome
  // name must be known, and text and reason must have the right type. Reason 3 fails the whole
  // record, unlike engine 5 above.
  for (const char* bad :
       {R"({"outcome":"text"})", R"({"run":1})", R"({"run":-1,"outcome":"text"})",
        R"({"run":4294967296,"outcome":"text"})", R"({"run":1,"outcome":"text","reason":3})",
        R"({"run":1,"outcome":"text","text":5})", R"({"run":1,"outcome":"nope"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_result_dto(Json::parse(bad)));
  }
  // The error names the struct both when the value is no object at all and when a field is
  // missing. ARecordThatNamesAKeyTwiceIsRefused looks for the same words in the command's answer.
  EXPECT_NE(decode_result_dto(Json("x")).error().find("struct ResultDto"), std::string::npos);
  EXPECT_NE(decode_result_dto(Json::parse(R"({"run":1})")).error().find("struct ResultDto"),
            std::string::npos);
}

// No text is required, so an empty object equals a default Texts. The unknown key "other" may hold
// a number, but a known field must hold a string, and so must the entries inside a map such as
// notices.
TEST(DictationJson, Texts) {
  auto empty = decode_texts(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, dictation::Texts{});
  auto t = decode_texts(Json::parse(
      R"({"listening":"Zuhören","reasons":{"failed":"Fehler"},"answer":{"copy":"Kopieren"},"other":1})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->listening, "Zuhören");
  EXPECT_EQ(t->reasons.at("failed"), "Fehler");
  EXPECT_EQ(t->answer.at("copy"), "Kopieren");
  EXPECT_FALSE(decode_texts(Json::parse(R"({"listening":1})")));
  EXPECT_FALSE(decode_texts(Json::parse(R"({"notices":{"a":1}})")));
  EXPECT_NE(decode_texts(Json("x")).error().find("struct Texts"), std::string::npos);
}

// Runs the commands with no supervisor behind them. The managed handle holds the sending end of
// the queue and the shared state, while the fixture keeps the receiving end, so whatever a command
// sends stays queued until a test takes it out.
class CommandTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    auto [sender, receiver] = dictation::make_queue<DictationMsg>();
    received = std::make_unique<dictation::DictationReceiver>(std::move(receiver));
    app->manage(
        std::make_shared<dictation::DictationHandle>(dictation::DictationHandle{sender, shared}));
  }

  // Holds what the command replied: its result when ok is true, otherwise the error, which is a
  // string or an object with code and message.
  struct Answer {
    bool ok = false;
    Json value;
  };
  // Runs one command to its end as if the given window had called it. The default window is main,
  // which matters because several commands behave differently by caller.
  Answer call(const std::string& command, Json args, const std::string& window = "main",
              const std::shared_ptr<fw::mock::RecordingChannel>& channel = nullptr) {
    Answer answer;
    bool answered = false;
    // The callback writes into local variables by reference, so the answer has to arrive before
    // this function returns.
    auto inv = app->invocation(
        command, std::move(args), window,
        [&](bool ok, Json value) {
          answer = {ok, std::move(value)};
          answered = true;
        },
        channel);
    // The handler returns true even when the command fails, since the argument error rows pass
    // through here too. The failure itself arrives through the callback, and run_pending lets
    // queued work finish before answered is checked.
    EXPECT_TRUE(invoke_handler(inv));
    app->run_pending();
    EXPECT_TRUE(answered);
    return answer;
  }
  // Empties the queue, so a second call returns only what was sent since the first. Tests use this
  // to separate the messages of two steps.
  std::vector<DictationMsg> messages() {
    std::vector<DictationMsg> out;
    while (auto m = received->try_receive()) out.push_back(std::move(*m));
    return out;
  }

  // The same object the managed handle points to, so tests can read directly what a command
  // changed.
  std::shared_ptr<dictation::DictationShared> shared =
      std::make_shared<dictation::DictationShared>();
  std::unique_ptr<dictation::DictationReceiver> received;
};

// The argument carries only a number under the channel key. The channel object itself goes
// separately, as the last parameter of call.
Json channel_arg() { return Json{{"onEvent", {{fw::kChannelKey, 3}}}}; }

// The editor flag follows from the calling window, not from the arguments: dictation-editor gives
// true and dictation gives false.
TEST_F(CommandTest, ListenAndStatusCarryTheEditorFlag) {
  auto channel = std::make_shared<fw::mock::RecordingChannel>();
  EXPECT_TRUE(call("desktop_dictation_listen", channel_arg(), "dictation-editor", channel).ok);
  EXPECT_TRUE(call("desktop_dictation_status",
                   Json::parse(R"({"status":"ready","texts":{"listening":"Los"}})"), "dictation")
                  .ok);
  auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::get<msg::Listen>(m[0]).editor);
  const auto& status = std::get<msg::Status>(m[1]);
  EXPECT_FALSE(status.editor);
  EXPECT_EQ(status.status, dictation::PageStatus::Ready);
  EXPECT_EQ(status.texts.listening, "Los");
}

TEST_F(CommandTest, ArgumentErrorsSendNothing) {
  // The first row fails because the texts key itself is required, although an empty object would
  // do as its value. The others have unknown names, missing fields or wrong types, partly inside
  // the nested result.
  struct Row {
    const char* command;
    const char* args;
  } rows[] = {
      {"desktop_dictation_status", R"({"status":"ready"})"},
      {"desktop_dictation_status", R"({"status":"busy","texts":{}})"},
      {"desktop_dictation_result", R"({"result":{"run":1}})"},
      {"desktop_dictation_result", R"({"result":{"run":1,"outcome":"text","reason":2}})"},
      {"desktop_dictation_record", R"({"active":"yes"})"},
      {"desktop_dictation_answer", R"({"action":"dismiss"})"},
      {"desktop_recording_muted", R"({"request":1})"},
      {"desktop_recording_muted", R"({"request":1,"muted":true,"refusal":4})"},
      {"desktop_dictation_set_enabled", R"({})"},
      {"desktop_dictation_open_permission_settings", R"({"permission":"camera"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args);
    auto a = call(r.command, Json::parse(r.args), "main");
    EXPECT_FALSE(a.ok);
    // Argument errors are plain strings that contain the command's name. The assertion stops the
    // test before get would throw on another type.
    ASSERT_TRUE(a.value.is_string());
    EXPECT_NE(a.value.get<std::string>().find(r.command), std::string::npos);
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(app->opened().empty());
}

TEST_F(CommandTest, ResultRecordAndAnswerMessages) {
  EXPECT_TRUE(
      call("desktop_dictation_result",
           Json::parse(
               R"({"result":{"run":3,"outcome":"text","text":"Guten Tag","cleanupFailed":true}})"),
           "dictation")
          .ok);
  EXPECT_TRUE(call("desktop_dictation_record", Json{{"active", true}}, "dictation-editor").ok);
  EXPECT_TRUE(call("desktop_dictation_answer", Json{{"action", "copy"}}, "dictation-answer").ok);
  // Messages arrive in the order of the calls. std::get throws if a message holds another
  // alternative, so each access also checks the message type.
  auto m = messages();
  ASSERT_EQ(m.size(), 3u);
  const auto& result = std::get<msg::Result>(m[0]);
  EXPECT_EQ(result.run, 3u);
  EXPECT_EQ(result.text.view(), "Guten Tag");
  EXPECT_TRUE(result.cleanup_failed);
  EXPECT_TRUE(std::get<msg::Record>(m[1]).active);
  EXPECT_EQ(std::get<msg::Answer>(m[2]).action, dictation::AnswerAction::Copy);
}

TEST_F(CommandTest, TheMuteProtocolOnlyFromTheMainWindow) {
  auto channel = std::make_shared<fw::mock::RecordingChannel>();
  // From another window these commands answer null and send nothing, so the caller sees no error
  // message.
  EXPECT_EQ(call("desktop_recording_listen", channel_arg(), "dictation", channel).value, nullptr);
  EXPECT_EQ(
      call("desktop_recording_muted", Json{{"request", 2}, {"muted", true}}, "dictation").value,
      nullptr);
  // This also empties the queue, so the count of three further down covers only the calls from
  // main.
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(call("desktop_recording_listen", channel_arg(), "main", channel).ok);
  EXPECT_TRUE(
      call("desktop_recording_muted", Json{{"request", 2}, {"muted", true}, {"refusal", nullptr}})
          .ok);
  EXPECT_TRUE(
      call("desktop_recording_muted", Json{{"request", 2}, {"muted", false}, {"refusal", "busy"}})
          .ok);
  // A null refusal arrives as no refusal, while the unknown "busy" arrives as Other.
  auto m = messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<msg::RecordingListen>(m[0]));
  EXPECT_FALSE(std::get<msg::RecordingMuted>(m[1]).refusal);
  EXPECT_EQ(std::get<msg::RecordingMuted>(m[2]).refusal, dictation::Refusal::Other);
}

TEST_F(CommandTest, TheDefaultSettingsExactly) {
  // Comparing the dumped text fixes the order of the keys as well as their values, so a new or
  // moved field changes this expectation. The Fn key reads as busy because its preference is not
  // set yet, a case FnKeyFreeReadsOnlyANumberZero covers.
  auto a = call("desktop_dictation_get_settings", Json::object(), "dictation");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(
      a.value.dump(),
      R"({"enabled":false,"recordButton":false,"shortcuts":{"pushToTalk":["Fn"],"handsFree":["Fn","Space"],)"
      R"("editor":["Fn","Enter"],"command":["Fn","Ctrl"],"alternative":{"pushToTalk":["Ctrl","Alt"],)"
      R"("handsFree":["Ctrl","Alt","Space"],"editor":["Ctrl","Alt","Enter"],"command":["Ctrl","Alt","Cmd"]},)"
      R"("pasteLast":["Ctrl","Cmd","V"],"restoreOriginal":["Ctrl","Cmd","Z"]},)"
      R"("permissions":{"microphone":"unknown","insertText":"denied"},"fnKey":"busy"})");
  // From dictation the supervisor is not told; from main it is.
  EXPECT_TRUE(messages().empty());
  call("desktop_dictation_get_settings", Json::object(), "main");
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::MainAsksSettings>(m[0]));
}

TEST_F(CommandTest, TheSwitchStoresTellsAndAnswers) {
  world.avfoundation.set_status(platform::AVAuthorizationStatusNotDetermined);
  auto on = call("desktop_dictation_set_enabled", Json{{"enabled", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_TRUE(on.value["enabled"]);
  // Using the switch sets chosen along with enabled, which records that the value comes from a
  // choice and not from a default.
  EXPECT_TRUE(shared->enabled && shared->chosen);
  EXPECT_EQ(world.prompt.prompts(), 1u);  // not trusted: asked
  auto off = call("desktop_dictation_set_enabled", Json{{"enabled", false}});
  EXPECT_FALSE(off.value["enabled"]);
  auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::get<msg::Enabled>(m[0]).on);
  EXPECT_FALSE(std::get<msg::Enabled>(m[1]).on);
  // Read from disk rather than through the store, so the value must have been written by the time
  // the command has answered. The later call wins, hence false.
  std::ifstream file(app->paths().data_dir / "settings.json");
  Json stored = Json::parse(file);
  EXPECT_EQ(stored["dictation_enabled"], false);
  EXPECT_TRUE(logs.has("dictation: enabled=false"));
}

// The store has to open before anything else happens: on failure neither flag is set and the
// supervisor gets no message. The error here is an object with a code and a message, unlike the
// strings for bad arguments.
TEST_F(CommandTest, AStoreThatCannotBeOpenedChangesNothing) {
  app->fail_store("disk gone");
  auto a = call("desktop_dictation_set_enabled", Json{{"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, (Json{{"code", "settings_unavailable"}, {"message", "disk gone"}}));
  EXPECT_FALSE(shared->enabled || shared->chosen);
  EXPECT_TRUE(messages().empty());
}

TEST_F(CommandTest, ThePrivacyPanesThroughTheOpener) {
  EXPECT_EQ(
      call("desktop_dictation_open_permission_settings", Json{{"permission", "microphone"}}).value,
      nullptr);
  // The microphone pane opens without the accessibility prompt. Only insertText asks for it, and
  // only while the application is not trusted.
  EXPECT_EQ(world.prompt.prompts(), 0u);
  EXPECT_EQ(call("desktop_dictation_open_permission_settings", Json{{"permission", "insertText"}},
                 "dictation")
                .value,
            nullptr);
  EXPECT_EQ(world.prompt.prompts(), 1u);
  // The whole list is compared, so each of the two calls opened exactly one pane, in call order.
  EXPECT_EQ(app->opened(), (std::vector<std::string>{kMicrophonePane, kAccessibilityPane}));
  // Trusted already: no prompt.
  world.keyboard.set_accessibility_trusted(true);
  call("desktop_dictation_open_permission_settings", Json{{"permission", "insertText"}});
  EXPECT_EQ(world.prompt.prompts(), 1u);
}

TEST_F(CommandTest, TheFnKeyFreedOrTheError) {
  auto freed = call("desktop_dictation_free_fn_key", Json::object());
  ASSERT_TRUE(freed.ok) << freed.value.dump();
  EXPECT_EQ(freed.value["fnKey"], "free");
  EXPECT_TRUE(logs.has("dictation: fn key set to do nothing, synchronized=true free=true"));

  // The first call left the key free, so the preference is set back to a nonzero number. The
  // second call then has something to change and meets the refused write.
  world.preferences.set_value("com.apple.HIToolbox", "AppleFnUsageType", std::int64_t{2});
  world.preferences.set_refuse_writes(true);
  auto refused = call("desktop_dictation_free_fn_key", Json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, (Json{{"code", "fn_key_unchanged"},
                                 {"message", "the keyboard setting could not be changed"}}));
}

// Free means a stored number equal to zero, as integer or floating point. A missing value, the
// boolean false and the string "0" all count as not free.
TEST_F(CommandTest, FnKeyFreeReadsOnlyANumberZero) {
  // Taken once before the loop, yet each new value is seen, so fn_key_free reads the preference
  // anew on every call.
  auto desktop = world.services();
  EXPECT_FALSE(fn_key_free(desktop));
  for (auto [value, free] :
       std::vector<std::pair<platform::CFPropertyValue, bool>>{{std::int64_t{0}, true},
                                                               {0.0, true},
                                                               {std::int64_t{1}, false},
                                                               {false, false},
                                                               {std::string("0"), false}}) {
    world.preferences.set_value("com.apple.HIToolbox", "AppleFnUsageType", value);
    EXPECT_EQ(fn_key_free(desktop), free);
  }
}

TEST_F(CommandTest, WithoutTheHandleTheStateError) {
  auto bare = fw::mock::MockApp::create();
  // Starts as true so that a missing answer fails the test as well as a successful one.
  bool ok = true;
  auto inv = bare->invocation("desktop_dictation_get_settings", Json::object(), "main",
                              [&](bool o, const Json&) { ok = o; });
  EXPECT_TRUE(invoke_handler(inv));
  bare->run_pending();
  EXPECT_FALSE(ok);
  bare->stop();
}

}  // namespace
}  // namespace pelu::shell::testing

namespace pelu::shell::testing {
namespace {

// Works on the raw text and returns a JSON Pointer for each object that repeats a key. The pointer
// names the object, not the key, and the same key in two different objects is no repeat.
TEST(DuplicateKeys, TheObjectsThatNameAKeyTwice) {
  EXPECT_TRUE(fw::json_objects_with_duplicate_keys(R"({"a":1,"b":{"c":2}})").empty());
  // The repeated run lies in the object at /result, and the repeated k in element 0 of the array
  // x, hence /x/0.
  EXPECT_EQ(
      fw::json_objects_with_duplicate_keys(R"({"result":{"run":1,"run":2},"x":[{"k":1,"k":1}]})"),
      (std::vector<std::string>{"/result", "/x/0"}));
  // The empty string is the pointer to the root object.
  EXPECT_EQ(fw::json_objects_with_duplicate_keys(R"({"a":1,"a":2})"),
            (std::vector<std::string>{""}));
  // A slash inside a key is written as ~1, so that it is not taken for a step between levels.
  EXPECT_EQ(fw::json_objects_with_duplicate_keys(R"({"a/b":{"t":1,"t":1}})"),
            (std::vector<std::string>{"/a~1b"}));
}

TEST_F(CommandTest, ARecordThatNamesAKeyTwiceIsRefused) {
  const char* text = R"({"result":{"run":1,"outcome":"text","text":"a","text":"b"}})";
  Answer answer;
  auto inv = app->invocation("desktop_dictation_result", Json::parse(text), "dictation",
                             [&](bool ok, Json value) { answer = {ok, std::move(value)}; });
  // The list is made from the same text as the arguments and travels beside them. Here it holds
  // /result, the object that ResultDto is decoded from, so the command fails with a decoding
  // error.
  inv.duplicate_keys = fw::json_objects_with_duplicate_keys(text);
  EXPECT_TRUE(invoke_handler(inv));
  // No run_pending is needed, as the refusal is answered within invoke_handler. Since ok starts as
  // false, it is the error string below that proves an answer came.
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("struct ResultDto"), std::string::npos);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace pelu::shell::testing
