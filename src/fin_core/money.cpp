/*
 * Reads, writes and divides amounts held as signed 64-bit cents, without floating point. Most of
 * the work is done on unsigned magnitudes, with the sign kept apart and put back at the end, so
 * INT64_MIN needs no special case when it is written. Products that can pass 64 bits go through
 * 128. Bad text comes back from parse_cents as a MoneyError, while a zero divisor or weights
 * without a sum end in fatal().
 */
#include "fin_core/money.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "fin_core/fatal.h"

namespace fin_core::money {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr std::string_view kSpaces = " \t\n\v\f\r";

bool is_space(char c) { return kSpaces.find(c) != std::string_view::npos; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Negates in unsigned arithmetic, where wrapping is defined: INT64_MIN gives 2^63, which -v could
// not hold.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

}  // namespace

std::string MoneyError::text() const {
  switch (kind) {
    case Kind::Empty:
      return "empty amount";
    case Kind::Invalid:
      return fmt::format("invalid amount: {}", input);
    case Kind::OutOfRange:
      return "amount out of range";
  }
  return "invalid amount";
}

std::expected<Cents, MoneyError> parse_cents(std::string_view input) {
  const auto invalid = [&] {
    return std::unexpected(MoneyError{MoneyError::Kind::Invalid, std::string(input)});
  };
  const auto out_of_range = [] {
    return std::unexpected(MoneyError{MoneyError::Kind::OutOfRange, {}});
  };
  // Each minus mark flips the sign rather than setting it, so two cancel: (-5) reads as 500 cents.
  bool negative = false;
  std::string_view s = trim_ascii(input);
  if (s.empty()) return std::unexpected(MoneyError{MoneyError::Kind::Empty, {}});
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    s = s.substr(1, s.size() - 2);
    negative = !negative;
  }
  if (s.starts_with('-')) {
    s.remove_prefix(1);
    negative = !negative;
  } else if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  if (s.starts_with('$')) {
    s = trim_ascii(s.substr(1));
    if (s.starts_with('-')) {
      s.remove_prefix(1);
      negative = !negative;
    }
  } else if (s.starts_with('-')) {
    s.remove_prefix(1);
    negative = !negative;
  }
  if (s.size() >= 2) {
    const std::string_view tail = s.substr(s.size() - 2);
    // The two letters must share one case; "5 Cr" keeps its letters and fails the digit check
    // below.
    if (tail == "CR" || tail == "cr") {
      s = trim_ascii(s.substr(0, s.size() - 2));
    } else if (tail == "DR" || tail == "dr") {
      s = trim_ascii(s.substr(0, s.size() - 2));
      negative = !negative;
    }
  }
  std::string digits;
  digits.reserve(s.size());
  // Commas are dropped wherever they stand, so 1,2,3 is 123 dollars.
  for (char c : s) {
    if (c != ',') digits.push_back(c);
  }
  const std::string_view text = digits;
  // Without a dot, substr(0, npos) takes the whole text. A second dot lands in the fraction and
  // fails the digit check.
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return invalid();
  if (!all_digits(whole) || !all_digits(fraction) || fraction.size() > 2) return invalid();

  std::uint64_t dollars = 0;
  for (char c : whole) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying: dollars * 10 + d fits exactly when dollars is at most (max - d) /
    // 10.
    if (dollars > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return out_of_range();
    dollars = dollars * 10 + d;
  }
  if (dollars > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return out_of_range();
  }
  std::int64_t cents = 0;
  // A single digit means tens of cents: .5 is 50.
  if (fraction.size() == 1) cents = (fraction[0] - '0') * 10;
  if (fraction.size() == 2) cents = (fraction[0] - '0') * 10 + (fraction[1] - '0');
  std::int64_t amount = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(dollars), std::int64_t{100}, &amount) ||
      __builtin_add_overflow(amount, cents, &amount)) {
    return out_of_range();
  }
  // amount lies in 0..INT64_MAX here, so the negation cannot overflow.
  return negative ? -amount : amount;
}

std::string group_digits(std::int64_t n) {
  const std::string digits = fmt::format("{}", magnitude(n));
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the count of digits left is a multiple of three: 1234567 gets them at
    // i = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_cents(Cents amount) {
  const std::uint64_t mag = magnitude(amount);
  // The whole dollars of any amount fit a signed 64-bit number: only the sign is written apart.
  return fmt::format("{}${}.{:02}", amount < 0 ? "-" : "",
                     group_digits(static_cast<std::int64_t>(mag / 100)), mag % 100);
}

std::string decimal_cents(Cents amount) {
  const std::uint64_t mag = magnitude(amount);
  return fmt::format("{}{}.{:02}", amount < 0 ? "-" : "", mag / 100, mag % 100);
}

std::int64_t mul_div_round(std::int64_t x, std::int64_t y, std::int64_t d) {
  if (d == 0) fatal("zero denominator");
  const i128 p = static_cast<i128>(x) * static_cast<i128>(y);
  const u128 abs_p = p < 0 ? static_cast<u128>(-p) : static_cast<u128>(p);
  const u128 abs_d = magnitude(d);
  // Adding half the divisor before the truncating division rounds halves up in magnitude: 5 / 2
  // gives (5 + 1) / 2 = 3. With an odd divisor, 1 / 3 gives (1 + 1) / 3 = 0.
  const u128 q = (abs_p + abs_d / 2) / abs_d;
  const std::uint64_t low = static_cast<std::uint64_t>(q);
  const bool same_sign = (p >= 0) == (d > 0);
  // Two's-complement negation of the low bits: callers keep the true result within 64 bits.
  return static_cast<std::int64_t>(same_sign ? low : ~low + 1);
}

std::vector<Cents> allocate(Cents total, std::span<const std::uint64_t> weights) {
  u128 sum = 0;
  for (std::uint64_t w : weights) sum += w;
  if (weights.empty() || sum == 0) fatal("weights must not all be zero");
  const u128 t = magnitude(total);
  std::vector<std::uint64_t> shares(weights.size());
  std::vector<u128> remainders(weights.size());
  u128 given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // The factors are at most 2^63 and below 2^64, so the product fits 128 bits.
    const u128 scaled = t * weights[i];
    shares[i] = static_cast<std::uint64_t>(scaled / sum);
    remainders[i] = scaled % sum;
    given += shares[i];
  }
  std::vector<std::size_t> order(weights.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so equal remainders favour the earlier weight: 100 over three equal weights is 34, 33,
  // 33.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
  // Rounding down leaves fewer cents than there are nonzero remainders, so order is never overrun
  // and a zero weight gets none of them. For 5 over {2, 1} the shares are 3 and 1 with remainders
  // 1 and 2; the one cent left goes to the second, giving {3, 2}.
  const std::size_t left = static_cast<std::size_t>(t - given);
  for (std::size_t i = 0; i < left; ++i) shares[order[i]] += 1;
  std::vector<Cents> out(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // A share never exceeds the magnitude of total, so the negated form always fits.
    out[i] = total < 0 ? static_cast<Cents>(~shares[i] + 1) : static_cast<Cents>(shares[i]);
  }
  return out;
}

Cents saturate(i128 value) {
  if (value > std::numeric_limits<Cents>::max()) return std::numeric_limits<Cents>::max();
  if (value < std::numeric_limits<Cents>::min()) return std::numeric_limits<Cents>::min();
  return static_cast<Cents>(value);
}

// Widening one operand first makes the sum 128-bit, so it cannot overflow before saturate clamps
// it.
Cents saturating_add(Cents a, Cents b) { return saturate(static_cast<i128>(a) + b); }

Cents saturating_mul(Cents a, std::int64_t b) { return saturate(static_cast<i128>(a) * b); }

}  // namespace fin_core::money
