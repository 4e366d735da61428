#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

// The AI engine's one error type. Callers above the engine see it only as its text, so every
// message is written for the user; nothing in fin_ai throws across its boundary.
namespace fin_ai {

struct Error {
  enum class Kind : std::uint8_t { InvalidInput, NotFound, Cancelled, Io, Other };
  Kind kind = Kind::Other;
  std::string message;

  [[nodiscard]] static Error invalid_input(std::string message) {
    return {Kind::InvalidInput, std::move(message)};
  }
  [[nodiscard]] static Error not_found(std::string message) {
    return {Kind::NotFound, std::move(message)};
  }
  [[nodiscard]] static Error cancelled() { return {Kind::Cancelled, {}}; }
  [[nodiscard]] static Error io(std::string message) { return {Kind::Io, std::move(message)}; }
  [[nodiscard]] static Error other(std::string message) {
    return {Kind::Other, std::move(message)};
  }

  // "invalid input: {}", "not found: {}", "cancelled", "io: {}", or the message alone.
  [[nodiscard]] std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace fin_ai
