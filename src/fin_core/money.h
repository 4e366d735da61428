#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fin_core {

// Every money amount is a whole number of cents; negative values are money out.
using Cents = std::int64_t;

namespace money {

using fin_core::Cents;

struct MoneyError {
  enum class Kind { Empty, Invalid, OutOfRange };
  Kind kind;
  std::string input;  // Invalid only: the whole input, untrimmed.

  // "empty amount", "invalid amount: {input}" or "amount out of range".
  [[nodiscard]] std::string text() const;
  bool operator==(const MoneyError&) const = default;
};

// Reads an amount as people and statements write it: "$1,234.56", "(42.00)", "5.00 DR".
[[nodiscard]] std::expected<Cents, MoneyError> parse_cents(std::string_view text);

// The decimal digits of n with "," before every group of three from the right and "-" before a
// negative number: "-1,234,567". INT64_MIN is written correctly.
[[nodiscard]] std::string group_digits(std::int64_t n);

// "-$1,234.56"; INT64_MIN is written correctly.
[[nodiscard]] std::string format_cents(Cents amount);
// "-1234.56", "0.05": the plain decimal of files (CSV cells, spreadsheet values); no "$", no
// separators; INT64_MIN is written correctly.
[[nodiscard]] std::string decimal_cents(Cents amount);

// x * y / d rounded to the nearest integer, halves away from zero, through 128 bits.
// A zero d is a programming fault.
[[nodiscard]] std::int64_t mul_div_round(std::int64_t x, std::int64_t y, std::int64_t d);

// Splits total over the weights by the largest-remainder method; the parts add up to total
// exactly. An empty list or all-zero weights is a programming fault.
[[nodiscard]] std::vector<Cents> allocate(Cents total, std::span<const std::uint64_t> weights);

// Products and sums of cents that can pass 64 bits are computed in 128 bits and brought back by
// saturating at the ends of the range, never by wrapping.
[[nodiscard]] Cents saturate(__int128 value);
[[nodiscard]] Cents saturating_add(Cents a, Cents b);
[[nodiscard]] Cents saturating_mul(Cents a, std::int64_t b);

}  // namespace money
}  // namespace fin_core
