/*
 * Finds monthly benefit amounts by looking for label phrases line by line, after a check of the
 * whole text for words that mark it as a Social Security Statement. Labels are matched in a
 * lower-cased copy, while dollar_amount_near reads the amounts from the original lines. The fields
 * of the result steer the loop: a label is looked for only while its amount is missing, so the
 * first label with an amount nearby wins.
 */
#include "fin_ingest/ssa.h"

#include <charconv>
#include <string>
#include <vector>

#include "fin_core/text.h"
#include "fin_ingest/bill.h"

namespace fin_ingest::ssa {

namespace text = fin_core::text;

namespace {

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first dollar amount of a line: a "$" and the digits, points and commas right after it.
std::optional<Cents> first_dollar_amount(std::string_view line) {
  for (auto at = line.find('$'); at != std::string_view::npos; at = line.find('$', at + 1)) {
    std::string digits;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
      const char c = line[i];
      if (!is_digit(c) && c != '.' && c != ',') break;
      // Commas are dropped before parsing, so "$1,602.40" reaches parse_cents as "1602.40".
      if (c != ',') digits.push_back(c);
    }
    while (digits.ends_with('.')) digits.pop_back();
    if (digits.empty()) continue;
    if (auto cents = fin_core::money::parse_cents(digits)) return *cents;
  }
  return std::nullopt;
}

// The first run of digits after the phrase that names a full retirement age the program knows.
std::optional<std::uint32_t> age_after(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    if (!is_digit(rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && is_digit(rest[end])) ++end;
    std::uint32_t value = 0;
    const auto [ptr, error] = std::from_chars(rest.data() + i, rest.data() + end, value);
    // The range check passes over other numbers on the line: in " is 66 and 10 months (2031)" the
    // first run gives 66, and "(2031)" alone gives nothing. A run too long for 32 bits sets the
    // error and is skipped too.
    if (error == std::errc{} && ptr == rest.data() + end && value >= 65 && value <= 67) {
      return value;
    }
    // Steps over the whole run, so the "67" inside "2067" is not tried on its own.
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::string_view SsaError::text() const {
  switch (kind) {
    case Kind::NotAStatement:
      return "This doesn't look like a Social Security Statement.";
    case Kind::NoAmounts:
      return "I couldn't find the monthly benefit amounts on this statement.";
  }
  return {};
}

std::optional<Cents> dollar_amount_near(std::span<const std::string_view> lines, std::size_t j) {
  // Testing the size first lets j lie past the end, which gives no amount.
  for (std::size_t i = j; i < lines.size() && i < j + 3; ++i) {
    if (auto cents = first_dollar_amount(lines[i])) return cents;
  }
  return std::nullopt;
}

std::expected<SsaBenefitFacts, SsaError> read_ssa_statement(std::string_view whole) {
  const std::string lowered_whole = text::ascii_lowercase(whole);
  if (!holds(lowered_whole, "social security") ||
      (!holds(lowered_whole, "statement") && !holds(lowered_whole, "retirement"))) {
    return std::unexpected(SsaError{SsaError::Kind::NotAStatement});
  }
  constexpr std::string_view kFull = "full retirement age";
  const std::vector<std::string_view> lines = bill::split_lines(whole);
  SsaBenefitFacts facts;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string lowered = text::ascii_lowercase(lines[j]);
    if (!facts.monthly_at_full_cents && holds(lowered, kFull)) {
      facts.monthly_at_full_cents = dollar_amount_near(lines, j);
      if (facts.monthly_at_full_cents) {
        // The age must follow the phrase on the same line, though the amount may stand up to two
        // lines below.
        facts.full_retirement_age =
            age_after(std::string_view(lowered).substr(lowered.find(kFull) + kFull.size()));
      }
      // Skips the other labels even when no amount was found, so one line fills at most one field.
      continue;
    }
    if (!facts.monthly_at_62_cents && (holds(lowered, "age 62") || holds(lowered, "at 62"))) {
      facts.monthly_at_62_cents = dollar_amount_near(lines, j);
      continue;
    }
    if (!facts.monthly_at_70_cents && (holds(lowered, "age 70") || holds(lowered, "at 70"))) {
      facts.monthly_at_70_cents = dollar_amount_near(lines, j);
    }
  }
  if (!facts.monthly_at_62_cents && !facts.monthly_at_full_cents && !facts.monthly_at_70_cents) {
    return std::unexpected(SsaError{SsaError::Kind::NoAmounts});
  }
  return facts;
}

}  // namespace fin_ingest::ssa
