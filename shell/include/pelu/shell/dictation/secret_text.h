#pragma once
// SecretText: the one owner of a dictated, selected or answer text.
//
// The bytes live in a buffer of their own that no other object shares. The type
// can be moved but never copied (a copy is made only on purpose, with copy()), so
// every text has exactly one owner, and that owner overwrites the bytes with zeros
// before the buffer is freed: on destruction, on assignment and on wipe(). The
// zeroing goes through secure_zero, which the compiler cannot drop as a dead
// store. Log lines about a text give its length (chars()), never the text.
//
// Thread: a plain value, owned by one thread at a time; moving hands it over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::dictation {

// Overwrites the bytes with zeros in a way that the optimiser keeps.
void secure_zero(void* data, std::size_t size) noexcept;

// Overwrites the string's bytes (its whole capacity) with zeros and empties it.
void wipe_string(std::string& text) noexcept;

class SecretText {
 public:
  SecretText() noexcept = default;
  // Copies the bytes; the caller wipes its own copy when it was a secret too.
  explicit SecretText(std::string_view text);
  // Copies the string's bytes into the secret's own buffer and wipes the string.
  static SecretText take(std::string& text);

  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  // A second owner of the same bytes, made on purpose.
  SecretText copy() const { return SecretText(view()); }

  std::string_view view() const noexcept { return {data_, size_}; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Unicode scalar values of the UTF-8 text (the `chars=` of the log lines).
  std::size_t chars() const noexcept;

  // Zeroes and frees the bytes; the text is empty afterwards.
  void wipe() noexcept;

  friend bool operator==(const SecretText& a, const SecretText& b) noexcept {
    return a.view() == b.view();
  }

  // Called with the buffer right before it is freed, after it was zeroed: lets a
  // test see that no byte of a text outlives its owner. None by default. Set it
  // before any thread uses SecretText and clear it afterwards.
  using ReleaseProbe = void (*)(const char* data, std::size_t size);
  static void set_release_probe_for_testing(ReleaseProbe probe) noexcept;

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A held text that may be absent, as the shared state and the supervisor keep it.
using HeldText = std::optional<SecretText>;

// Zeroes and frees the held text, then holds a copy of `text`.
void replace_text(HeldText& held, std::string_view text);
// The same, taking over an owned text without a further copy.
void replace_text(HeldText& held, SecretText text);
// Zeroes and frees the held text and leaves none.
void wipe_text(HeldText& held) noexcept;

}  // namespace pelu::dictation
