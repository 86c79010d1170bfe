#pragma once
// Stand-in for AppKit's general pasteboard (NSPasteboard) and its items
// (NSPasteboardItem), with the calls that copying and pasting text use.
//
// The calls keep AppKit's names (a selector's colons become underscores).
// changeCount rises with every clearContents, by this program or any other.
//
// Thread safety: every call may be made from any thread (AppKit allows the
// pasteboard off the main thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::platform {

using PasteboardBytes = std::vector<std::uint8_t>;

// The uniform type identifiers of the pasteboard types used here.
inline constexpr std::string_view NSPasteboardTypeString = "public.utf8-plain-text";
inline constexpr std::string_view NSPasteboardTypeFileURL = "public.file-url";

class NSPasteboardItem {
 public:
  virtual ~NSPasteboardItem() = default;
  // The item's types in order, including those whose data cannot be given.
  virtual std::vector<std::string> types() = 0;
  // The data of the type; none when the item has no data for it.
  virtual std::optional<PasteboardBytes> dataForType(std::string_view type) = 0;
  // False when the value cannot be put on the item.
  virtual bool setString_forType(std::string_view text, std::string_view type) = 0;
  virtual bool setData_forType(const PasteboardBytes& data, std::string_view type) = 0;
};
using NSPasteboardItemRef = std::shared_ptr<NSPasteboardItem>;

class NSPasteboard {
 public:
  virtual ~NSPasteboard() = default;
  virtual std::int64_t changeCount() = 0;
  // Empties the pasteboard; answers the new change count.
  virtual std::int64_t clearContents() = 0;
  // The items now on the pasteboard, in order; they stay readable after a later
  // change (they hold what was on the pasteboard when asked).
  virtual std::vector<NSPasteboardItemRef> pasteboardItems() = 0;
  // A new, empty item for writeObjects ([[NSPasteboardItem alloc] init]); null
  // when it cannot be made.
  virtual NSPasteboardItemRef newPasteboardItem() = 0;
  // Adds the items after a clearContents; false when they cannot be written.
  virtual bool writeObjects(const std::vector<NSPasteboardItemRef>& items) = 0;
  // The first item's text of the type.
  virtual std::optional<std::string> stringForType(std::string_view type) = 0;
};

}  // namespace pelu::platform
