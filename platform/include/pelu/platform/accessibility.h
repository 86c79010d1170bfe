#pragma once
// Stand-in for the Accessibility interface (ApplicationServices' AXUIElement
// calls) as the text insertion uses it: the process's trust, the system-wide
// element, attribute values, their settability, parameterized attributes and
// setting an attribute.
//
// The calls keep the system's names and status codes. CoreFoundation values come
// back as CFValue, a closed set of the value types that these attributes carry;
// a value is owned by the caller and "released" when it is destroyed. An element
// is a shared handle: the last copy going away is its release.
//
// Thread safety: every call may be made from any thread; the system answers each
// call itself (the program's main thread is not involved).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelu::platform {

// AXError with the system's values.
using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;
inline constexpr AXError kAXErrorParameterizedAttributeUnsupported = -25213;

struct CFRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const CFRange&) const = default;
};

// AXValueType: what an AXValue holds.
enum class AXValueType : std::int32_t {
  kAXValueCGPointType = 1,
  kAXValueCGSizeType = 2,
  kAXValueCGRectType = 3,
  kAXValueCFRangeType = 4,
  kAXValueAXErrorType = 5,
};

// An AXUIElementRef. Opaque; made only by an Accessibility implementation.
class AXUIElement {
 public:
  virtual ~AXUIElement() = default;
};
using AXUIElementRef = std::shared_ptr<AXUIElement>;

// An AXValueRef (AXValueCreate). Only the range is modelled; other types carry
// their type alone.
struct AXValue {
  AXValueType type = AXValueType::kAXValueCFRangeType;
  CFRange range;
  bool operator==(const AXValue&) const = default;
};

// A CFString: its UTF-16 code units, as CoreFoundation holds them.
struct CFString {
  std::u16string units;
  bool operator==(const CFString&) const = default;
};

// A CFArray of CFStrings (for example AXDOMClassList).
struct CFStringArray {
  std::vector<CFString> items;
  bool operator==(const CFStringArray&) const = default;
};

// A CFBoolean or a CFNumber.
struct CFBoolean {
  bool value = false;
  bool operator==(const CFBoolean&) const = default;
};
struct CFNumber {
  double value = 0;
  bool operator==(const CFNumber&) const = default;
};

// A CFTypeRef of one of the modelled types; the alternative is its type id
// (AXUIElementGetTypeID, CFStringGetTypeID, AXValueGetTypeID, ...).
using CFValue = std::variant<AXUIElementRef, CFString, AXValue, CFStringArray, CFBoolean, CFNumber>;

// The attribute names used here.
inline constexpr std::string_view kAXFocusedUIElementAttribute = "AXFocusedUIElement";
inline constexpr std::string_view kAXRoleAttribute = "AXRole";
inline constexpr std::string_view kAXValueAttribute = "AXValue";
inline constexpr std::string_view kAXSelectedTextAttribute = "AXSelectedText";
inline constexpr std::string_view kAXSelectedTextRangeAttribute = "AXSelectedTextRange";
inline constexpr std::string_view kAXDOMClassListAttribute = "AXDOMClassList";
inline constexpr std::string_view kAXStringForRangeParameterizedAttribute = "AXStringForRange";

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether the user granted this program Accessibility access.
  virtual bool AXIsProcessTrusted() = 0;
  // The system-wide element; null when it cannot be made.
  virtual AXUIElementRef AXUIElementCreateSystemWide() = 0;
  // How long calls on the element (and, on the system-wide element, on every
  // element) wait for the application's answer.
  virtual AXError AXUIElementSetMessagingTimeout(const AXUIElementRef& element,
                                                 float timeout_s) = 0;
  // The attribute's value. An implementation may hand back a value together with
  // an error; the caller decides what it is worth.
  virtual AXError AXUIElementCopyAttributeValue(const AXUIElementRef& element,
                                                std::string_view attribute,
                                                std::optional<CFValue>& value) = 0;
  virtual AXError AXUIElementIsAttributeSettable(const AXUIElementRef& element,
                                                 std::string_view attribute, bool& settable) = 0;
  virtual AXError AXUIElementCopyParameterizedAttributeValue(const AXUIElementRef& element,
                                                             std::string_view attribute,
                                                             const CFValue& parameter,
                                                             std::optional<CFValue>& value) = 0;
  virtual AXError AXUIElementSetAttributeValue(const AXUIElementRef& element,
                                               std::string_view attribute,
                                               const CFValue& value) = 0;
};

// AXValueGetValue with the CFRange type: the range when the value is an AXValue
// holding one.
inline std::optional<CFRange> AXValueGetRange(const CFValue& value) {
  const auto* ax = std::get_if<AXValue>(&value);
  if (!ax || ax->type != AXValueType::kAXValueCFRangeType) return std::nullopt;
  return ax->range;
}

}  // namespace pelu::platform
