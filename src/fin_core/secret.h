#pragma once

// Secrets held in memory (a household key, a signing seed, a bank's access token): their bytes
// are wiped when the holder goes or takes a new value, so a freed buffer never keeps them for
// whatever is allocated there next, nor for a core dump.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fin_core {

// Zeroes the bytes in a way the compiler keeps.
void wipe(void* data, std::size_t size) noexcept;
// The whole buffer of the text (what an earlier, longer value left past its size too), then
// empties it.
void wipe(std::string& text) noexcept;

namespace detail {
// Every buffer it hands back is wiped before it is freed, growth included.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  explicit WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};
}  // namespace detail

// A text that is a secret. Copies are secrets of their own; a text moved in from a std::string
// leaves that string wiped.
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text) : text_(text) {}  // NOLINT: a secret is given as text
  SecretText(const std::string& text) : text_(std::string_view(text)) {}  // NOLINT
  SecretText(const char* text) : text_(std::string_view(text)) {}         // NOLINT
  // Only a std::string handed over (never one still in use) is wiped where it was.
  template <class S>
  requires std::same_as<S, std::string> SecretText(S&& text)
      : text_(std::string_view(text)) {  // NOLINT
    wipe(text);
  }
  SecretText(const SecretText&) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText& operator=(std::string_view text);
  SecretText& operator=(const std::string& text) { return *this = std::string_view(text); }
  SecretText& operator=(const char* text) { return *this = std::string_view(text); }
  template <class S>
  requires std::same_as<S, std::string> SecretText& operator=(S&& text) {
    *this = std::string_view(text);
    wipe(text);
    return *this;
  }
  ~SecretText() { clear(); }

  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  [[nodiscard]] const char* data() const { return text_.data(); }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  // Wipes what it held and leaves it empty.
  void clear() noexcept;

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SecretText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SecretText& a, const char* b) { return a.view() == b; }

 private:
  using Text = std::basic_string<char, std::char_traits<char>, detail::WipingAllocator<char>>;
  Text text_;
};

// A fixed number of secret bytes (a key, a seed), usable wherever the array is; every copy wipes
// its bytes when it goes. A copy made into a plain std::array is not wiped.
template <std::size_t N>
struct SecretBytes : std::array<std::uint8_t, N> {
  ~SecretBytes() { wipe(this->data(), N); }
};

namespace testing {
// Called with each buffer just before it is wiped, so a test can see what was in it; null for
// none. Not for use while other threads wipe.
using WipeHook = void (*)(std::string_view bytes);
void set_wipe_hook(WipeHook hook);
}  // namespace testing

}  // namespace fin_core

// Its size, as an array's is read.
template <std::size_t N>
struct std::tuple_size<fin_core::SecretBytes<N>> : std::integral_constant<std::size_t, N> {};
