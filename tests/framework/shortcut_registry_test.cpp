/*
 * Tests that the registry keeps one registration per shortcut text, refuses a second one and an
 * unregistration without a first, and reports both as error text naming the shortcut.
 */
#include <gtest/gtest.h>

#include "pelu/framework/shortcut_registry.h"

namespace pelu::fw {
namespace {

TEST(ShortcutRegistry, OneRegistrationPerShortcutUntilItIsUnregistered) {
  ShortcutRegistry shortcuts;
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  ASSERT_TRUE(shortcuts.register_shortcut("Escape", [](const std::string&) {}));
  EXPECT_TRUE(shortcuts.is_registered("Escape"));
  EXPECT_EQ(shortcuts.register_shortcut("Escape", [](const std::string&) {}).error(),
            "shortcut Escape is already registered");
  EXPECT_FALSE(shortcuts.is_registered("Control+Option+Space"));
  ASSERT_TRUE(shortcuts.unregister_shortcut("Escape"));
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  EXPECT_EQ(shortcuts.unregister_shortcut("Escape").error(), "shortcut Escape is not registered");
  // Unregistering frees the text completely, so it can be taken again.
  EXPECT_TRUE(shortcuts.register_shortcut("Escape", [](const std::string&) {}));
}

}  // namespace
}  // namespace pelu::fw
