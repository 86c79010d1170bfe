#include "pelu/shell/dictation/secret_text.h"

#include <string.h>  // explicit_bzero

#include <atomic>
#include <cstring>

namespace pelu::dictation {

namespace {
std::atomic<SecretText::ReleaseProbe> g_release_probe{nullptr};
}

void secure_zero(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(__GLIBC__)
  explicit_bzero(data, size);
#else
  // Stores through a volatile pointer are observable behaviour and stay.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

void wipe_string(std::string& text) noexcept {
  // The whole capacity: a shorter string may still hold older bytes past its end.
  text.resize(text.capacity());
  secure_zero(text.data(), text.size());
  text.clear();
}

SecretText::SecretText(std::string_view text) {
  if (text.empty()) return;
  data_ = new char[text.size()];
  std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

SecretText SecretText::take(std::string& text) {
  SecretText secret(text);
  wipe_string(text);
  return secret;
}

SecretText::SecretText(SecretText&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

SecretText::~SecretText() { release(); }

std::size_t SecretText::chars() const noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    // Every byte that does not continue a sequence starts a scalar value.
    if ((static_cast<unsigned char>(data_[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void SecretText::wipe() noexcept { release(); }

void SecretText::release() noexcept {
  if (data_ == nullptr) return;
  secure_zero(data_, size_);
  if (ReleaseProbe probe = g_release_probe.load(std::memory_order_acquire)) probe(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

void SecretText::set_release_probe_for_testing(ReleaseProbe probe) noexcept {
  g_release_probe.store(probe, std::memory_order_release);
}

void replace_text(HeldText& held, std::string_view text) { replace_text(held, SecretText(text)); }

void replace_text(HeldText& held, SecretText text) {
  wipe_text(held);
  held.emplace(std::move(text));
}

void wipe_text(HeldText& held) noexcept {
  if (held) held->wipe();
  held.reset();
}

}  // namespace pelu::dictation
