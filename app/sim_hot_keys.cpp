#include "sim_hot_keys.h"

namespace pelu::app {

namespace {

using namespace pelu::platform;

class SimHotKeys final : public fw::HotKeySystem {
 public:
  explicit SimHotKeys(sim::SimKeyboard& keyboard) : keyboard_(keyboard) {}

  std::expected<std::uint64_t, std::string> register_hotkey(
      const fw::Shortcut& shortcut, std::function<void(fw::ShortcutState)> report) override {
    std::string name = shortcut.key;
    if (name == "enter") name = "return";
    if (name == "backspace") name = "delete";
    auto key =
        name == "delete" && shortcut.key == "delete" ? std::nullopt : sim::key_code_for_name(name);
    if (!key || modifier_flag_of(*key))
      return std::unexpected("no key " + shortcut.key + " on this keyboard");
    CGEventFlags flags = 0;
    if (shortcut.modifiers & fw::kShortcutControl) flags |= kCGEventFlagMaskControl;
    if (shortcut.modifiers & fw::kShortcutAlt) flags |= kCGEventFlagMaskAlternate;
    if (shortcut.modifiers & fw::kShortcutShift) flags |= kCGEventFlagMaskShift;
    if (shortcut.modifiers & fw::kShortcutSuper) flags |= kCGEventFlagMaskCommand;
    std::uint64_t id =
        keyboard_.register_hotkey(flags, *key, [report = std::move(report)](bool pressed) {
          report(pressed ? fw::ShortcutState::Pressed : fw::ShortcutState::Released);
        });
    if (id == 0)
      return std::unexpected("hot key " + shortcut.text() + " is taken by another program");
    return id;
  }

  void unregister_hotkey(std::uint64_t id) override { keyboard_.unregister_hotkey(id); }

 private:
  static bool modifier_flag_of(CGKeyCode key) { return sim::modifier_flag_of_key(key) != 0; }
  sim::SimKeyboard& keyboard_;
};

}  // namespace

std::shared_ptr<fw::HotKeySystem> make_sim_hot_keys(sim::SimKeyboard& keyboard) {
  return std::make_shared<SimHotKeys>(keyboard);
}

}  // namespace pelu::app
