#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reading errors of the JSON layer. A message plus, for errors found in a text, the line and
// column where they were found. The messages are part of command replies and of the texts of
// unreadable settings, so they are fixed word for word.
namespace fin_json {

struct Position {
  std::size_t line = 1;    // 1 plus the line feeds before the error
  std::size_t column = 0;  // bytes from the line start up to the error point, inclusive
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;  // none for errors read from a parsed value

  // The message with " at line {} column {}" when it has a position.
  [[nodiscard]] std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The message text a feature returns when a stored value can't be read.
[[nodiscard]] std::string json_error_text(const Error& error);

// --- Message texts ----------------------------------------------------------------------------
// Descriptions of a found value, as the invalid-type and invalid-value errors quote them.
[[nodiscard]] std::string describe_integer(std::int64_t value);
[[nodiscard]] std::string describe_unsigned(std::uint64_t value);
[[nodiscard]] std::string describe_float(double value);         // floating point `1e16`
[[nodiscard]] std::string describe_string(std::string_view s);  // string "a\"b"
[[nodiscard]] std::string describe_bool(bool value);

[[nodiscard]] std::string missing_field_message(std::string_view key);
[[nodiscard]] std::string duplicate_field_message(std::string_view key);
[[nodiscard]] std::string invalid_type_message(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value_message(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length_message(std::size_t count, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" (one text alone; "one of " for three or more).
[[nodiscard]] std::string unknown_variant_message(std::string_view text,
                                                  std::span<const std::string_view> names);
// "struct Rule with 4 elements"; "... with 1 element" for a one-field record.
[[nodiscard]] std::string record_array_expecting(std::string_view record, std::size_t fields);

}  // namespace fin_json
