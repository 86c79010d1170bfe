#pragma once
// A simulated desktop on a step clock, with a text editor (pid 501) in front,
// the simulated keyboard whose events (typed and posted) reach the desktop's
// applications as on the simulated Mac, and a log sink that keeps every record.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelu/dictation/platform/pasteboard_paste.h"
#include "pelu/log/log.h"
#include "pelu/platform/cf_string.h"
#include "pelu/platform/sim/sim_desktop.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "step_clock.h"

namespace pelu::test {

inline platform::PasteboardBytes bytes(std::string_view text) {
  return platform::PasteboardBytes(text.begin(), text.end());
}

class LogCapture {
 public:
  LogCapture() : lines_(std::make_shared<Lines>()) {
    id_ = log::add_sink([lines = lines_](const log::Record& r) {
      std::lock_guard lock(lines->mutex);
      lines->all.push_back(r.message);
    });
  }
  ~LogCapture() { log::remove_sink(id_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_->mutex);
    return lines_->all;
  }
  bool has(std::string_view line) {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // No record holds the text.
  bool never_mentions(std::string_view text) {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return false;
    }
    return true;
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
  };
  std::shared_ptr<Lines> lines_;
  int id_ = 0;
};

class DesktopTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kEditor = 501;

  DesktopTest() {
    desktop.set_clock(clock.function());
    keyboard.set_receiver(
        [this](const platform::sim::SimKeyEvent& event) { desktop.key_arrived(event); });
    keyboard.set_post_event_access(true);
    platform::sim::SimApp editor;
    editor.pid = kEditor;
    editor.name = "Editor";
    editor.field = platform::sim::SimTextField{};
    desktop.put_app(editor);
    desktop.set_frontmost(kEditor);
  }

  void set_field(std::string_view value, platform::CFRange selection, std::int32_t pid = kEditor) {
    ASSERT_TRUE(desktop.edit_field(pid, platform::utf16_from_utf8(value), selection));
  }
  std::string field_value(std::int32_t pid = kEditor) {
    return platform::utf8_from_utf16(desktop.app(pid)->field->value);
  }
  platform::CFRange field_selection(std::int32_t pid = kEditor) {
    return desktop.app(pid)->field->selection;
  }

  // Another application's pasteboard: an image with a rich text in the first
  // item (and a type it promises but cannot give), a plain text in the second.
  std::vector<platform::sim::SimPasteboardItem> others_items() {
    return {{{"public.png", bytes("\x89PNG\r\n")},
             {"public.rtf", bytes("{\\rtf1 Befund}")},
             {"com.example.lazy", std::nullopt}},
            {{std::string(platform::NSPasteboardTypeString), bytes("Befund")}}};
  }
  std::vector<platform::sim::SimPasteboardItem> without_promised(
      std::vector<platform::sim::SimPasteboardItem> items) {
    for (auto& item : items) {
      std::erase_if(item, [](const auto& e) { return !e.data; });
    }
    return items;
  }

  dictation::PasteServices services() {
    return {desktop.pasteboard(), keyboard, desktop.secure_input(), clock};
  }

  // The user holds (or lets go of) a key by its name ("fn", "control", "command").
  void hold(std::string_view key) { keyboard.press(*platform::sim::key_code_for_name(key)); }
  void let_go(std::string_view key) { keyboard.release(*platform::sim::key_code_for_name(key)); }
  std::vector<platform::sim::SimKeyEvent> posted() { return keyboard.posted(); }

  StepClock clock;
  platform::sim::SimDesktop desktop;
  platform::sim::SimKeyboard keyboard;
  LogCapture logs;
};

}  // namespace pelu::test
