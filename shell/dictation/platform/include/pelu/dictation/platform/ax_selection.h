#pragma once
// Reading the focused element of the frontmost application through the
// Accessibility interface, and selecting a remembered range of its text again.
//
// Thread: the insert worker's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelu/platform/accessibility.h"

namespace pelu::dictation {

// How long an Accessibility call waits for the application.
inline constexpr float kAxMessagingTimeoutS = 0.3f;

// The focused element of the system (an Accessibility element only); the
// system-wide element is released.
std::optional<platform::AXUIElementRef> focused_element(platform::Accessibility& ax);
// The attribute's value; a value that comes with an error counts as none.
std::optional<platform::CFValue> ax_copy_attribute(platform::Accessibility& ax,
                                                   const platform::AXUIElementRef& element,
                                                   std::string_view name);
bool ax_attribute_settable(platform::Accessibility& ax, const platform::AXUIElementRef& element,
                           std::string_view name);
// The text of a CFString (UTF-8), none for any other value.
std::optional<std::string> cf_string_text(std::optional<platform::CFValue> value);
std::optional<std::string> ax_selected_text(platform::Accessibility& ax,
                                            const platform::AXUIElementRef& element);
// AXSelectedTextRange as (location, length).
std::optional<std::pair<std::int64_t, std::int64_t>> ax_selected_range(
    platform::Accessibility& ax, const platform::AXUIElementRef& element);

enum class Reselect : std::uint8_t { Selected = 0, Differs = 1, NotPossible = 2 };

// Selects (location, UTF-16 length of text) in the focused element when the text
// there is `text`.
Reselect reselect_range(platform::Accessibility& ax, std::int64_t location, std::string_view text);

}  // namespace pelu::dictation
