#include "fin_core/secret.h"

#include <string.h>

#include <atomic>

namespace fin_core {
namespace {

std::atomic<testing::WipeHook> wipe_hook{nullptr};

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  if (const testing::WipeHook hook = wipe_hook.load(std::memory_order_acquire)) {
    hook(std::string_view(static_cast<const char*>(data), size));
  }
  explicit_bzero(data, size);
}

void wipe(std::string& text) noexcept {
  // The terminating byte after the capacity is the string's own too.
  wipe(text.data(), text.capacity() + 1);
  text.clear();
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) *this = other.view();
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    other.clear();
  }
  return *this;
}

SecretText& SecretText::operator=(std::string_view text) {
  // Wiped first, so a buffer the new value outgrows goes empty.
  clear();
  text_.assign(text);
  return *this;
}

void SecretText::clear() noexcept {
  wipe(text_.data(), text_.capacity() + 1);
  text_.clear();
}

namespace testing {

void set_wipe_hook(WipeHook hook) {
  wipe_hook.store(hook, std::memory_order_release);
}

}  // namespace testing

}  // namespace fin_core
