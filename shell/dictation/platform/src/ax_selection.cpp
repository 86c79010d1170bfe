#include "pelu/dictation/platform/ax_selection.h"

#include "pelu/platform/cf_string.h"

namespace pelu::dictation {

using platform::AXUIElementRef;
using platform::CFValue;

std::optional<AXUIElementRef> focused_element(platform::Accessibility& ax) {
  AXUIElementRef system_wide = ax.AXUIElementCreateSystemWide();
  if (!system_wide) return std::nullopt;
  ax.AXUIElementSetMessagingTimeout(system_wide, kAxMessagingTimeoutS);
  auto value = ax_copy_attribute(ax, system_wide, platform::kAXFocusedUIElementAttribute);
  system_wide.reset();
  if (!value) return std::nullopt;
  auto* element = std::get_if<AXUIElementRef>(&*value);
  if (!element || !*element) return std::nullopt;
  return std::move(*element);
}

std::optional<CFValue> ax_copy_attribute(platform::Accessibility& ax, const AXUIElementRef& element,
                                         std::string_view name) {
  std::optional<CFValue> value;
  if (ax.AXUIElementCopyAttributeValue(element, name, value) != platform::kAXErrorSuccess)
    return std::nullopt;
  return value;
}

bool ax_attribute_settable(platform::Accessibility& ax, const AXUIElementRef& element,
                           std::string_view name) {
  bool settable = false;
  return ax.AXUIElementIsAttributeSettable(element, name, settable) == platform::kAXErrorSuccess &&
         settable;
}

std::optional<std::string> cf_string_text(std::optional<CFValue> value) {
  if (!value) return std::nullopt;
  const auto* text = std::get_if<platform::CFString>(&*value);
  if (!text) return std::nullopt;
  return platform::utf8_from_utf16(text->units);
}

std::optional<std::string> ax_selected_text(platform::Accessibility& ax,
                                            const AXUIElementRef& element) {
  return cf_string_text(ax_copy_attribute(ax, element, platform::kAXSelectedTextAttribute));
}

std::optional<std::pair<std::int64_t, std::int64_t>> ax_selected_range(
    platform::Accessibility& ax, const AXUIElementRef& element) {
  auto value = ax_copy_attribute(ax, element, platform::kAXSelectedTextRangeAttribute);
  if (!value) return std::nullopt;
  auto range = platform::AXValueGetRange(*value);
  if (!range) return std::nullopt;
  return std::pair{range->location, range->length};
}

Reselect reselect_range(platform::Accessibility& ax, std::int64_t location, std::string_view text) {
  auto element = focused_element(ax);
  if (!element) return Reselect::NotPossible;
  auto current = ax_selected_range(ax, *element);
  if (!current) return Reselect::NotPossible;
  const auto n = static_cast<std::int64_t>(platform::utf16_length(text));
  if (location < 0 || n < 0) return Reselect::NotPossible;
  if (current->first == location && current->second == n) {
    auto selected = ax_selected_text(ax, *element);
    if (selected && *selected == text) return Reselect::Selected;
  }
  const CFValue range =
      platform::AXValue{platform::AXValueType::kAXValueCFRangeType, {location, n}};
  std::optional<CFValue> there;
  if (ax.AXUIElementCopyParameterizedAttributeValue(
          *element, platform::kAXStringForRangeParameterizedAttribute, range, there) !=
      platform::kAXErrorSuccess) {
    return Reselect::NotPossible;
  }
  auto there_text = cf_string_text(std::move(there));
  if (!there_text) return Reselect::NotPossible;
  if (*there_text != text) return Reselect::Differs;
  return ax.AXUIElementSetAttributeValue(*element, platform::kAXSelectedTextRangeAttribute,
                                         range) == platform::kAXErrorSuccess
             ? Reselect::Selected
             : Reselect::NotPossible;
}

}  // namespace pelu::dictation
