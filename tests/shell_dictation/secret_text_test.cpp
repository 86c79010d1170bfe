/*
 * Checks that SecretText and the helpers around HeldText overwrite text before its memory is
 * freed. A release probe installed by the fixture copies each buffer just before it is freed into
 * a list, which the tests then inspect for size and content. The probe reaches that list through a
 * global pointer, so SetUp must set both and TearDown must clear both. Moving, taking over a
 * std::string, counting characters and the bare zeroing function are checked as well.
 */
#include "pelu/shell/dictation/secret_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelu::dictation {
namespace {

// What the release probe saw: each buffer's bytes at the moment before it was
// freed.
std::vector<std::string>* g_released = nullptr;

void record_release(const char* data, std::size_t size) {
  // The bytes are copied because the buffer itself is gone once the probe returns.
  if (g_released != nullptr) g_released->emplace_back(data, size);
}

class SecretTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released = &released_;
    SecretText::set_release_probe_for_testing(&record_release);
  }
  void TearDown() override {
    // The probe goes first, and the pointer is cleared because the list it points to ends with
    // this fixture.
    SecretText::set_release_probe_for_testing(nullptr);
    g_released = nullptr;
  }
  static bool all_zero(const std::string& bytes) {
    for (char c : bytes) {
      if (c != 0) return false;
    }
    return true;
  }
  std::vector<std::string> released_;
};

TEST_F(SecretTextTest, EveryWayOfLettingGoZeroesTheBytesBeforeTheyAreFreed) {
  {
    SecretText destroyed("Befund: Diabetes mellitus Typ 2");
  }
  SecretText wiped("geheim");
  // Wiping releases the buffer at once, without waiting for the object to be destroyed.
  wiped.wipe();
  EXPECT_TRUE(wiped.empty());
  SecretText assigned("erster Text");
  // The assignment releases the 11 bytes of the old text. The new text is still held by the
  // variable when the list is checked, so its 7 bytes do not appear there.
  assigned = SecretText("zweiter");
  HeldText held;
  replace_text(held, "alt");
  replace_text(held, "neu");
  wipe_text(held);
  EXPECT_FALSE(held.has_value());
  // destroyed, wiped, the first assigned, the assigned temporary's moved-from
  // shell holds nothing; "alt" and "neu".
  ASSERT_EQ(released_.size(), 5u);
  std::vector<std::size_t> sizes;
  for (const auto& bytes : released_) {
    EXPECT_TRUE(all_zero(bytes));
    sizes.push_back(bytes.size());
  }
  // The sizes stand in the order of release, which ties each buffer to the statement that let it
  // go.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{31, 6, 11, 3, 3}));
}

TEST_F(SecretTextTest, MovingHandsTheBufferOverWithoutACopy) {
  SecretText first("Diktat");
  const char* bytes = first.data();
  SecretText second(std::move(first));
  EXPECT_EQ(second.data(), bytes);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  // The same address and an empty list together show that the move neither copied nor freed
  // anything.
  EXPECT_TRUE(released_.empty());
  EXPECT_EQ(second.view(), "Diktat");
}

TEST_F(SecretTextTest, TakeWipesTheSourceString) {
  // With 37 characters the text is too long for the small-string buffer of the common standard
  // libraries, so the heap buffer is what gets checked.
  std::string source = "Blutdruck 120 zu 80, eine lange Zeile";
  const std::size_t capacity = source.capacity();
  SecretText secret = SecretText::take(source);
  EXPECT_EQ(secret.view(), "Blutdruck 120 zu 80, eine lange Zeile");
  EXPECT_TRUE(source.empty());
  // The loop below runs over the whole capacity and not just the former length, so it relies on
  // the string having kept its buffer.
  ASSERT_EQ(source.capacity(), capacity);
  // The string's buffer itself holds zeros now.
  const char* raw = source.data();
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST_F(SecretTextTest, CharsCountsUnicodeScalarsNotBytes) {
  EXPECT_EQ(SecretText("abc").chars(), 3u);
  // The two non-ASCII letters take two bytes each in UTF-8, so these are 7 bytes but 5 characters.
  EXPECT_EQ(SecretText("Grüße").chars(), 5u);
  EXPECT_EQ(SecretText("\xF0\x9F\x98\x80x").chars(), 2u);  // an emoji and a letter
  EXPECT_EQ(SecretText("").chars(), 0u);
}

TEST_F(SecretTextTest, SecureZeroClearsTheRange) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // Zeroes the bytes 4 to 11; the four on either side must keep their value, which would reveal a
  // range that is off by one.
  secure_zero(buffer + 4, 8);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  for (int i = 4; i < 12; ++i) EXPECT_EQ(buffer[i], 0);
  EXPECT_EQ(std::string(buffer + 12, 4), "xxxx");
}

}  // namespace
}  // namespace pelu::dictation
