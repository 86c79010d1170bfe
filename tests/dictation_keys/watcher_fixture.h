#pragma once
// A key watcher on the simulated keyboard, stepped cycle by cycle on a manual
// clock: each step moves the clock 5 ms, runs one cycle and then the run-loop turn
// in which the key guard's callback sees the keys that arrived meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "pelu/dictation/keys/key_watcher.h"
#include "pelu/platform/sim/sim_keyboard.h"
#include "pelu/test/manual_clock.h"

namespace pelu::dictation::test {

using platform::sim::SimKeyboard;

class WatcherFixture {
 public:
  explicit WatcherFixture(bool permitted = true) {
    kb.set_clock(clock.function());
    kb.set_accessibility_trusted(permitted);
    watcher = std::make_unique<KeyWatcher>(kb, kb, link());
  }

  KeyWatcherLink link() {
    return {[this](KeyKind kind, KeyWatcher::Instant at) {
              if (closed) return false;
              sent.push_back(kind);
              instants.push_back(at);
              return true;
            },
            [this] { return armed.load(); }, [this] { return shutting_down.load(); }};
  }

  // One cycle 5 ms after the last, then the tap's turn.
  KeyWatcher::Next step() {
    clock.advance(std::chrono::milliseconds(5));
    auto next = watcher->cycle(clock.now());
    kb.CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0, false);
    return next;
  }
  void steps(int ms) {
    for (int t = 0; t < ms; t += 5) step();
  }

  // Runs a script of words separated by blanks, one cycle after each word:
  // "+name" presses a key, "-name" releases it, "*name:N" auto-repeats it N times,
  // "~N" lets N ms of cycles pass, "disarm" and "arm" switch dictation; words
  // joined by commas ("+space,+return") happen before the same cycle.
  void run(const std::string& script) {
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
      if (word[0] == '~') {
        steps(std::stoi(word.substr(1)));
        continue;
      }
      // Words joined by commas happen together, before one cycle.
      std::istringstream parts(word);
      std::string part;
      while (std::getline(parts, part, ',')) apply(part);
      step();
    }
  }

  void apply(const std::string& word) {
    if (word == "disarm" || word == "arm") {
      armed = word == "arm";
    } else if (word[0] == '*') {
      auto colon = word.find(':');
      kb.repeat(code(word.substr(1, colon - 1)), std::stoi(word.substr(colon + 1)));
    } else {
      auto key = code(word.substr(1));
      if (word[0] == '+')
        kb.press(key);
      else
        kb.release(key);
    }
  }

  static platform::CGKeyCode code(const std::string& name) {
    auto c = platform::sim::key_code_for_name(name);
    EXPECT_TRUE(c) << name;
    return c.value_or(0);
  }

  // What reached the focused element as text, "+space" for a key-down and
  // "-space" for a key-up of the key, modifiers left out.
  std::vector<std::string> delivered_keys() const {
    std::vector<std::string> out;
    for (const auto& e : kb.delivered()) {
      if (e.type == platform::kCGEventFlagsChanged) continue;
      out.push_back((e.type == platform::kCGEventKeyDown ? "+" : "-") +
                    platform::sim::key_name_for_code(e.key));
    }
    return out;
  }

  pelu::test::ManualClock clock;
  SimKeyboard kb;
  std::atomic<bool> armed{true};
  std::atomic<bool> shutting_down{false};
  bool closed = false;
  std::vector<KeyKind> sent;
  std::vector<KeyWatcher::Instant> instants;
  std::unique_ptr<KeyWatcher> watcher;
};

}  // namespace pelu::dictation::test
