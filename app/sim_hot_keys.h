#pragma once
// The system's hot keys of the simulated build: the global-shortcut service of the
// runtime registers its shortcuts as hot keys of the simulated keyboard, so that
// the keys pressed through the control socket trigger them.

#include <memory>

#include "pelu/framework/shortcuts.h"
#include "pelu/platform/sim/sim_keyboard.h"

namespace pelu::app {

// `keyboard` must outlive the returned object's use.
std::shared_ptr<fw::HotKeySystem> make_sim_hot_keys(platform::sim::SimKeyboard& keyboard);

}  // namespace pelu::app
