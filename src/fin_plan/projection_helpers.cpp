/*
 * Helpers for a projection: a survivor's Social Security benefit, yearly return scenarios, a
 * parser for rows of historical returns and an ordering for milestones. The parts share no state
 * and each result depends only on the arguments and, for the scenarios, on the stored rate and
 * retirement year. The benefit is built in two steps, first what the deceased's record pays and
 * then the survivor's share of it. The parser gives either a complete row or nothing.
 */
#include "fin_plan/projection_helpers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace ss {
namespace {

// Full retirement age in months by birth year.
std::int64_t worker_full_age(std::int32_t born) {
  if (born <= 1954) return 792;
  // Two months more per birth year: 1957 gives 792 + 6 = 798, or 66 years and 6 months.
  if (born <= 1959) return 792 + 2 * (static_cast<std::int64_t>(born) - 1954);
  return 804;
}

// The same steps as for workers, but two birth years later: 804 is reached from 1962 instead of
// 1960.
std::int64_t survivor_full_age(std::int32_t born) {
  if (born <= 1956) return 792;
  if (born <= 1961) return 792 + 2 * (static_cast<std::int64_t>(born) - 1956);
  return 804;
}

// The factor of a claim at `months` against a full retirement age of `full` months.
double claim_factor(std::int64_t months, std::int64_t full) {
  // Claims count from age 62 (744) to 70 (840), so waiting longer earns nothing more.
  const std::int64_t m = std::clamp<std::int64_t>(months, 744, 840);
  if (m < full) {
    // Each of the first 36 early months costs 5/9 of a percent, each further one 5/12. Claiming at
    // 744 against 804 is 60 months early: 20% + 10%, a factor of 0.70.
    const auto early = static_cast<double>(full - m);
    return 1.0 -
           (std::min(early, 36.0) * 5.0 / 9.0 + std::max(early - 36.0, 0.0) * 5.0 / 12.0) / 100.0;
  }
  // Each month of delay adds 2/3 of a percent: 840 against 804 gives 1.24.
  return 1.0 + static_cast<double>(m - full) * (2.0 / 3.0) / 100.0;
}

}  // namespace

Cents survivor_benefit(Cents benefit, std::int32_t deceased_birth_year,
                       std::int32_t deceased_claim_age, std::int32_t deceased_death_age,
                       std::int32_t survivor_birth_year, std::int32_t survivor_claim_age) {
  const std::int64_t full = worker_full_age(deceased_birth_year);
  Cents base = benefit;
  // A death at or before full age without a claim leaves the benefit unreduced. Dying at the claim
  // age itself counts as having claimed.
  if (deceased_death_age < deceased_claim_age) {
    // Died before claiming: delayed credits up to the age of death (at most 70).
    if (static_cast<std::int64_t>(deceased_death_age) * 12 > full) {
      const std::int64_t months = static_cast<std::int64_t>(std::min(deceased_death_age, 70)) * 12;
      base = tax::round_cents(static_cast<double>(base) * claim_factor(months, full));
    }
  } else {
    const Cents claimed =
        tax::round_cents(static_cast<double>(base) *
                         claim_factor(static_cast<std::int64_t>(deceased_claim_age) * 12, full));
    // An early claim passes on its reduction only down to 82.5% of the full benefit: 200,000
    // claimed at a factor of 0.70 is 140,000, raised to 165,000. Delayed credits pass on whole.
    base = claimed < base ? std::max(claimed, tax::round_cents(0.825 * static_cast<double>(base)))
                          : claimed;
  }
  const auto survivor_full = static_cast<double>(survivor_full_age(survivor_birth_year));
  // The share runs in a straight line from 71.5% at age 60 to 100% at the survivor's full age.
  // With a full age of 792, claiming at 63 gives 36 / 72 * 0.285 + 0.715 = 0.8575. Full age is at
  // least 792, so the divisor can't be zero.
  const double months = static_cast<double>(std::max(survivor_claim_age, 60)) * 12.0;
  const double share =
      (std::min(months, survivor_full) - 720.0) * 0.285 / (survivor_full - 720.0) + 0.715;
  return tax::round_cents(static_cast<double>(base) * share);
}

}  // namespace ss

double SteadyReturns::return_of(std::int32_t) const {
  return rate_;
}

double CrashReturns::return_of(std::int32_t year) const {
  return year == retirement_ ? -0.3 : rate_;
}

double TwoBadReturns::return_of(std::int32_t year) const {
  if (year == retirement_) return -0.2;
  // Widened to 64 bits so that adding 1 can't overflow at the largest year.
  if (static_cast<std::int64_t>(year) == static_cast<std::int64_t>(retirement_) + 1) return -0.15;
  return rate_;
}

double LostDecadeReturns::return_of(std::int32_t year) const {
  const auto i = static_cast<std::int64_t>(year);
  const auto t = static_cast<std::int64_t>(retirement_);
  // Retiring in 2030 gives zero returns for 2030 to 2039, and the rate again from 2040.
  return i >= t && i < t + 10 ? 0.0 : rate_;
}

double LowerReturns::return_of(std::int32_t) const {
  // Two percentage points less, with no floor: a rate of 0.01 becomes -0.01.
  return rate_ - 0.02;
}

namespace backtest {
namespace {

std::optional<std::int32_t> whole_year(std::string_view field) {
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign, a space or a decimal point fails here, as does a header's text.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long run of digits can't overflow the 64-bit value. The extra
    // 1 admits the lowest 32-bit number, whose magnitude is one above the maximum; without a minus
    // sign it is refused below.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> decimal(std::string_view field) {
  // std::from_chars doesn't accept a leading plus sign.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto parsed = std::from_chars(field.data(), end, value);
  // The number must fill the whole field, so "1.5%" is refused.
  if (field.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ReturnRow> parse_return_row(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(
        line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Splitting yields at least one field even for an empty line, so fields[0] exists before the
  // size is checked.
  const auto year = whole_year(fields[0]);
  if (!year || fields.size() < 5) return std::nullopt;
  ReturnRow row;
  row.year = *year;
  // This order ties columns two to five to their members; further columns are ignored.
  double* targets[] = {&row.sp500, &row.tbill, &row.tbond, &row.inflation};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto value = decimal(fields[i + 1]);
    if (!value) return std::nullopt;
    *targets[i] = *value;
  }
  return row;
}

}  // namespace backtest

bool milestone_less(const Milestone& a, const Milestone& b) {
  // The key breaks ties, so the order within a year doesn't depend on the input order unless the
  // keys are equal too.
  if (a.year != b.year) return a.year < b.year;
  return a.key < b.key;
}

}  // namespace fin_plan
