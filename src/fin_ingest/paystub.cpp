/*
 * Turns the plain text of one paystub into a PaystubFacts, or into an error naming the check that
 * failed. read_paystub splits the text into lines and scans them afresh for each field, so the
 * fields may come in any order. Labels are searched in a lower-cased copy of each line, while
 * values are cut from the original line. Gross and net pay are required, employer and dates are
 * optional, and the deduction sums must fit between gross and net before the facts are returned.
 */
#include "fin_ingest/paystub.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "fin_core/text.h"
#include "fin_ingest/amount_words.h"
#include "fin_ingest/bill.h"
#include "fin_ingest/dates.h"

namespace fin_ingest::paystub {

namespace text = fin_core::text;

namespace {

// Labels are found by plain search in a lower-cased line, so each entry in these tables must
// itself be lower case; one with a capital would never match.
constexpr std::array<std::string_view, 5> kGross = {"gross pay", "gross earnings", "total gross",
                                                    "gross wages", "total earnings"};
// A blank and a hyphen are different characters to the search, hence both spellings of one label.
constexpr std::array<std::string_view, 4> kNet = {"net pay", "take home", "take-home",
                                                  "net amount"};
constexpr std::array<std::string_view, 3> kPayDate = {"pay date", "check date", "payment date"};
constexpr std::array<std::string_view, 3> kPeriodStart = {"period start", "period beginning",
                                                          "pay period start"};
constexpr std::array<std::string_view, 3> kPeriodEnd = {"period end", "period ending",
                                                        "pay period end"};
// "fit" is the payroll abbreviation of federal income tax; it also matches "benefits", which
// is how paystubs read and is kept so.
constexpr std::array<std::string_view, 4> kFederal = {"federal income tax", "federal withholding",
                                                      "fed withholding", "fit"};
constexpr std::array<std::string_view, 3> kState = {"state income tax", "state withholding",
                                                    "state tax"};
constexpr std::array<std::string_view, 3> kSocialSecurity = {"social security", "oasdi", "fica ss"};
constexpr std::array<std::string_view, 2> kMedicare = {"medicare", "fica med"};
constexpr std::array<std::string_view, 5> kRetirement = {"401k", "401(k)", "403b", "403(b)", "tsp"};
constexpr std::array<std::string_view, 6> kBenefits = {"health", "medical", "dental",
                                                       "vision", "hsa",     "fsa"};

// Net pay may fall short of gross minus deductions by this much (rounding, small items).
constexpr Cents kTolerance = 500;

// The first label the lowered line holds, and where.
std::optional<std::pair<std::size_t, std::size_t>> first_label(Labels labels,
                                                               std::string_view lowered) {
  // List order decides, not position in the line: with the pay date labels, a line holding "check
  // date" and later "pay date" yields the place of "pay date".
  for (std::string_view label : labels) {
    if (const auto at = lowered.find(label); at != std::string_view::npos) {
      return std::pair{at, label.size()};
    }
  }
  return std::nullopt;
}

// Only a line that begins with one of the two words counts, so "Our employer: x" is passed over.
// The test uses the lowered copy, but the result is cut from the trimmed original and keeps its
// capitals.
std::string find_employer(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    const std::string_view trimmed = text::trim(line);
    const std::string lowered = text::ascii_lowercase(trimmed);
    if (!lowered.starts_with("employer") && !lowered.starts_with("company")) continue;
    const auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return std::string(trimmed);
    return std::string(text::trim(trimmed.substr(colon + 1)));
  }
  return {};
}

}  // namespace

// The views point at string literals, so they stay valid after the error object is gone. The final
// return is reached only for a value outside the enumerators.
std::string_view PaystubError::text() const {
  switch (kind) {
    case Kind::GrossNotFound:
      return "I couldn't find the gross pay on this paystub.";
    case Kind::NetNotFound:
      return "I couldn't find the net pay on this paystub.";
    case Kind::DoesNotAddUp:
      return "The paystub's numbers don't add up (gross minus deductions is far from net pay).";
  }
  return {};
}

// Signs go with the trimmed edges: "-150.00" gives 15,000 and "(50.00)" gives 5,000, so a
// deduction is a magnitude however it is printed.
std::vector<Cents> line_amounts(std::string_view line) {
  return edged_amount_words(line, "$(),-");
}

// The label only selects the line; the amount may stand before it. A labelled line without
// amounts, such as a heading, does not end the search.
std::optional<Cents> labelled_amount(Labels labels, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    if (!first_label(labels, text::ascii_lowercase(line))) continue;
    if (auto amounts = line_amounts(line); !amounts.empty()) return amounts.front();
  }
  return std::nullopt;
}

std::optional<fin_core::Day> labelled_date(Labels labels, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    // ASCII lower-casing keeps every byte where it was, so the label's place holds in the line.
    const auto found = first_label(labels, text::ascii_lowercase(line));
    if (!found) continue;
    // Starting behind the label lets two dates share a line: in "Pay period start 2025-01-01
    // Period end: 2025-01-14" the end label skips the first date.
    for (std::string_view word : text::collect_words(line.substr(found->first + found->second))) {
      std::size_t start = 0;
      while (start <= word.size()) {
        auto end = word.find(':', start);
        if (end == std::string_view::npos) end = word.size();
        // A colon at the edge of a word leaves an empty piece: ":01/15/2025" gives "" and then
        // "01/15/2025".
        if (end > start) {
          if (auto day = dates::parse_date(word.substr(start, end - start))) return day;
        }
        start = end + 1;
      }
    }
  }
  return std::nullopt;
}

// No matching line gives zero, not nothing, so an absent group is a valid result. Later amounts on
// a line are ignored: "State tax 50.00 600.00" adds 5,000 cents.
std::optional<Cents> group_total(Labels labels, std::span<const std::string_view> lines) {
  Cents total = 0;
  for (std::string_view line : lines) {
    if (!first_label(labels, text::ascii_lowercase(line))) continue;
    const std::vector<Cents> amounts = line_amounts(line);
    if (amounts.empty()) continue;
    if (__builtin_add_overflow(total, amounts.front(), &total)) return std::nullopt;
  }
  return total;
}

std::expected<PaystubFacts, PaystubError> read_paystub(std::string_view whole) {
  using Kind = PaystubError::Kind;
  const std::vector<std::string_view> lines = bill::split_lines(whole);
  PaystubFacts facts;
  const auto gross = labelled_amount(kGross, lines);
  if (!gross) return std::unexpected(PaystubError{Kind::GrossNotFound});
  const auto net = labelled_amount(kNet, lines);
  if (!net) return std::unexpected(PaystubError{Kind::NetNotFound});
  facts.gross_cents = *gross;
  facts.net_cents = *net;
  facts.employer = find_employer(lines);
  facts.pay_date = labelled_date(kPayDate, lines);
  facts.period_start = labelled_date(kPeriodStart, lines);
  facts.period_end = labelled_date(kPeriodEnd, lines);

  // Groups are summed independently, so a line naming two of them counts in both: "Social Security
  // / Medicare 191.25" puts 19,125 cents in each slot and 38,250 into the deductions.
  const std::array<std::pair<Labels, Cents*>, 6> groups = {{
      {kFederal, &facts.federal_tax_cents},
      {kState, &facts.state_tax_cents},
      {kSocialSecurity, &facts.social_security_cents},
      {kMedicare, &facts.medicare_cents},
      {kRetirement, &facts.retirement_cents},
      {kBenefits, &facts.benefits_cents},
  }};
  // Deductions too large to add up cannot leave anything of the gross: they fail the check.
  Cents deductions = 0;
  for (const auto& [labels, slot] : groups) {
    const auto sum = group_total(labels, lines);
    if (!sum || __builtin_add_overflow(deductions, *sum, &deductions)) {
      return std::unexpected(PaystubError{Kind::DoesNotAddUp});
    }
    *slot = *sum;
  }
  // Amounts are never negative, so gross - deductions and net - tolerance cannot overflow.
  if (facts.net_cents > facts.gross_cents ||
      facts.gross_cents - deductions < facts.net_cents - kTolerance) {
    // With gross 2,500.00 and net 1,900.00, deductions of 605.00 leave 1,895.00 and pass, while
    // 606.00 leave 1,894.00 and fail. Leaving more than net is accepted. Net above gross needs its
    // own test, since the tolerance alone would let 100.01 out of 100.00 pass.
    return std::unexpected(PaystubError{Kind::DoesNotAddUp});
  }
  return facts;
}

}  // namespace fin_ingest::paystub
