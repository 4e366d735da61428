/*
 * Checks an option grant, turns it into dated vesting events and adds those up by year or up to a
 * day. It also estimates the minimum tax an exercise spread brings. The vesting functions all go
 * through vesting_schedule, which runs check_grant first, so a bad grant gives the same message
 * from each. The tax functions need no grant and share amt_with_spread, which iso_amt_room calls
 * repeatedly to search for a limit.
 */
#include "fin_plan/options.h"

#include <algorithm>

#include "fin_core/text.h"
#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/federal_extras.h"

namespace fin_plan::options {
namespace {

// In cents: the search stops at $10,000,000 and answers in steps of $100.
constexpr Cents kRoomLimit = 1'000'000'000;
constexpr Cents kRoomStep = 10'000;

// The grant day plus whole months, the day held to the month's last day; the grant day itself
// when the result would be beyond the calendar's range.
fin_core::Day add_months(fin_core::Day day, std::uint32_t months) {
  // Counts months from year 0, so the carry into the next year falls out of the division. November
  // 2025 plus 3 is 24,313, which gives year 2026 and month 2.
  const std::int64_t index = static_cast<std::int64_t>(static_cast<int>(day.year())) * 12 +
                             static_cast<std::int64_t>(static_cast<unsigned>(day.month())) - 1 +
                             months;
  // Division truncates toward zero, so a negative index is lowered by 11 first to round down: -1
  // gives year -1 and month 12.
  const std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  if (year < static_cast<int>(std::chrono::year::min()) ||
      year > static_cast<int>(std::chrono::year::max()))
    return day;
  const fin_core::Month target{std::chrono::year(static_cast<int>(year)),
                               std::chrono::month(month)};
  const fin_core::Day last = fin_core::last_day_of_month(target);
  // 31 January plus one month becomes the last day of February.
  return {target.year(), target.month(), std::min(day.day(), last.day())};
}

// The minimum tax owed above the regular tax on wages with an option spread, 2026 data.
Cents amt_with_spread(const tax::FederalTaxYear& data, FilingStatus status, Cents income_cents,
                      Cents spread_cents) {
  tax::FederalIncome income;
  income.ordinary = income_cents;
  income.senior_deduction_year = true;  // 2026
  // The regular tax is worked out without the spread, which enters only the minimum tax.
  const tax::FederalTax regular = tax::federal::federal_tax(data, status, income);
  return tax::federal::extras::amt(data, status, income, regular, spread_cents);
}

}  // namespace

// The first failed check decides the message. Later code relies on these bounds: at least one
// share makes the unsigned cast valid, and at least one month keeps the vesting division from
// dividing by 0.
std::expected<fin_core::Day, std::string> check_grant(const OptionGrant& grant) {
  if (fin_core::text::trim(grant.name).empty())
    return std::unexpected("Give the grant a name, such as \"Acme 2025 ISO\".");
  if (grant.shares < 1 || grant.shares > 100'000'000)
    return std::unexpected("Enter how many shares the grant has.");
  if (grant.strike_cents < 0 || grant.strike_cents > 100'000'000)
    return std::unexpected("Enter the strike (exercise) price per share.");
  if (grant.vest_months < 1 || grant.vest_months > 120 || grant.cliff_months > grant.vest_months)
    return std::unexpected("Vesting must run 1 to 120 months, with the cliff no longer than that.");
  // A negative count would make more shares exercisable than have vested.
  if (grant.exercised < 0 || grant.exercised > grant.shares)
    return std::unexpected("Exercised shares can't be more than the grant.");
  const auto day = fin_core::parse_day(grant.grant_date);
  if (!day) return std::unexpected("Enter the grant date as YYYY-MM-DD.");
  return *day;
}

std::expected<std::vector<VestEvent>, std::string> vesting_schedule(const OptionGrant& grant) {
  const auto granted = check_grant(grant);
  if (!granted) return std::unexpected(granted.error());
  const auto shares = static_cast<std::uint64_t>(grant.shares);  // 1 or more once checked
  const std::uint32_t months = grant.vest_months;
  std::vector<VestEvent> events;
  std::uint64_t vested = 0;
  // A cliff of 0 starts at month 1. With a cliff, its first event carries all the months before
  // it: 4,800 shares over 48 months with a cliff of 12 vest 1,200 at once, then 100 a month.
  for (std::uint32_t m = std::max<std::uint32_t>(grant.cliff_months, 1); m <= months; ++m) {
    // Rounds the running total down, not each month's part, so fractions are never lost: 10 shares
    // over 4 months total 2, 5, 7 and 10, giving events of 2, 3, 2 and 3.
    const std::uint64_t cumulative =
        m == months
            ? shares
            : static_cast<std::uint64_t>(static_cast<unsigned __int128>(shares) * m / months);
    // A month that adds no whole share makes no event, so one share over 12 months vests only in
    // the last.
    if (cumulative <= vested) continue;
    events.push_back({add_months(*granted, m), cumulative - vested});
    vested = cumulative;
  }
  return events;
}

std::expected<std::vector<YearVesting>, std::string> vesting_by_year(const OptionGrant& grant,
                                                                     std::int32_t first_year) {
  const auto events = vesting_schedule(grant);
  if (!events) return std::unexpected(events.error());
  std::vector<YearVesting> years;
  for (const VestEvent& event : *events) {
    const int year = static_cast<int>(event.date.year());
    // Shares vesting before the first year are dropped, not carried into it.
    if (year < first_year) continue;
    // Comparing with the last entry alone relies on the events coming in date order.
    if (!years.empty() && years.back().year == year)
      years.back().shares += event.shares;
    else
      years.push_back({year, event.shares});
  }
  return years;
}

std::expected<std::uint64_t, std::string> vested_by(const OptionGrant& grant, fin_core::Day day) {
  const auto events = vesting_schedule(grant);
  if (!events) return std::unexpected(events.error());
  std::uint64_t shares = 0;
  // Shares vesting on the day itself count, and exercised shares are not taken off.
  for (const VestEvent& event : *events)
    if (event.date <= day) shares += event.shares;
  return shares;
}

Cents iso_amt_room(FilingStatus status, Cents income_cents) {
  const tax::FederalTaxYear data = tax::FederalTaxYear::built_in();
  const auto owes = [&](Cents spread) {
    return amt_with_spread(data, status, income_cents, spread) > 0;
  };
  if (owes(0)) return 0;
  if (!owes(kRoomLimit)) return kRoomLimit;
  Cents low = 0;
  Cents high = kRoomLimit;
  // Throughout, low owes nothing and high owes something, which the two checks above establish.
  // Halving relies on the tax staying owed once the spread is large enough to cause it. It takes
  // 17 steps to bring the gap within kRoomStep.
  while (high - low > kRoomStep) {
    const Cents mid = low + (high - low) / 2;
    (owes(mid) ? high : low) = mid;
  }
  // Rounds down, since rounding up could pass the point where tax begins: 123,456 becomes 120,000.
  return low / kRoomStep * kRoomStep;
}

Cents iso_amt(FilingStatus status, Cents income_cents, Cents spread_cents) {
  // A negative spread counts as none, so it can't lower the tax.
  return amt_with_spread(tax::FederalTaxYear::built_in(), status, income_cents,
                         std::max<Cents>(spread_cents, 0));
}

}  // namespace fin_plan::options
