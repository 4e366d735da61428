#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_plan/filing_status.h"

// Stock-option grants: checking a grant, its vesting schedule, and the room for exercising
// incentive stock options before the alternative minimum tax starts.
namespace fin_plan::options {

using fin_core::Cents;

enum class OptionKind : std::uint8_t { iso, nso };

// The fields of a stored grant that these functions use.
struct OptionGrant {
  std::string name;
  OptionKind kind = OptionKind::iso;
  std::int64_t shares = 0;  // signed as stored; the check takes 1 to 100,000,000
  Cents strike_cents = 0;
  std::string grant_date;  // "%Y-%m-%d"
  std::uint32_t cliff_months = 0;
  std::uint32_t vest_months = 0;
  std::int64_t exercised = 0;  // 0 up to the grant's shares once checked
  bool operator==(const OptionGrant&) const = default;
};

struct VestEvent {
  fin_core::Day date;
  std::uint64_t shares = 0;
  bool operator==(const VestEvent&) const = default;
};

struct YearVesting {
  std::int32_t year = 0;
  std::uint64_t shares = 0;
  bool operator==(const YearVesting&) const = default;
};

// The grant date, or the first failing check's message.
[[nodiscard]] std::expected<fin_core::Day, std::string> check_grant(const OptionGrant& grant);

// Monthly vesting after the cliff; the cliff month carries everything vested up to it.
[[nodiscard]] std::expected<std::vector<VestEvent>, std::string> vesting_schedule(
    const OptionGrant& grant);
// The schedule from first_year on, one row per year that vests something.
[[nodiscard]] std::expected<std::vector<YearVesting>, std::string> vesting_by_year(
    const OptionGrant& grant, std::int32_t first_year);
// Shares vested on or before the day.
[[nodiscard]] std::expected<std::uint64_t, std::string> vested_by(const OptionGrant& grant,
                                                                  fin_core::Day day);

// The largest option spread, in whole hundreds of dollars, that wages of income_cents can carry
// under the built-in 2026 federal data before any minimum tax is owed.
[[nodiscard]] Cents iso_amt_room(FilingStatus status, Cents income_cents);
// The minimum tax owed above the regular tax with the spread (below 0 counts as 0).
[[nodiscard]] Cents iso_amt(FilingStatus status, Cents income_cents, Cents spread_cents);

}  // namespace fin_plan::options
