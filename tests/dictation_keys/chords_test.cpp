// Modifier bits of the CoreGraphics flag word and the chord table.
#include "pelu/dictation/keys/chords.h"

#include <gtest/gtest.h>

namespace pelu::dictation {
namespace {

using namespace platform;

TEST(ModifierBits, MapsTheFiveModifiersAndIgnoresTheRest) {
  struct Case {
    CGEventFlags flags;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {0, 0},
      {kCGEventFlagMaskSecondaryFn, kModFn},
      {kCGEventFlagMaskControl, kModControl},
      {kCGEventFlagMaskAlternate, kModOption},
      {kCGEventFlagMaskShift, kModShift},
      {kCGEventFlagMaskCommand, kModCommand},
      {kCGEventFlagMaskAlphaShift | kCGEventFlagMaskNumericPad | kCGEventFlagMaskHelp | 0x100 |
           0xFF,
       0},
      {0x1FF0000 | 0xFFFFFFFF00000000ull,
       kModFn | kModControl | kModOption | kModShift | kModCommand},
  };
  for (const auto& c : cases) EXPECT_EQ(modifier_bits(c.flags), c.bits) << std::hex << c.flags;
}

TEST(ChordTable, FnComesBeforeControlOption) {
  EXPECT_EQ(kChordTable[0].base, kModFn);
  EXPECT_EQ(kChordTable[0].extra, kModControl);
  EXPECT_EQ(kChordTable[1].base, kModControl | kModOption);
  EXPECT_EQ(kChordTable[1].extra, kModCommand);
  EXPECT_EQ(key_kind_name(KeyKind::ReturnKey), "ReturnKey");
  EXPECT_EQ(static_cast<int>(KeyKind::Interrupted), 3);
}

}  // namespace
}  // namespace pelu::dictation
