// Where this year's savings go, for the household of the active plan, and the offset account
// beside a mortgage.

#include "fin_app/plan/allocation.h"

#include <algorithm>
#include <limits>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/plan/debts.h"
#include "fin_app/household/household.h"
#include "fin_core/money.h"
#include "fin_plan/mortgage.h"

namespace fin_app {

namespace {

// The reason text of the first step spells out "6 months", so the two must change together.
constexpr std::int64_t kEmergencyMonths = 6;
// In cents for one person and one year: 24,500.00 here and 7,500.00 for the next.
constexpr std::int64_t kWorkplaceRoomPerPerson = 2'450'000;
constexpr std::int64_t kIraRoomPerPerson = 750'000;
// 3,000 basis points are 30 percent. The refusal texts in mortgage_offset spell out this limit and
// the next, so they change together.
constexpr std::int64_t kMaxOffsetRateBp = 3'000;
constexpr std::int32_t kMaxYearsLeft = 50;

}  // namespace

void allocation_step(std::int64_t& left, std::string_view name, std::int64_t room,
                     std::string_view why, std::vector<AllocationStep>& steps) {
  // With 1,000,000 left and room for 600,000, the step takes 600,000 and leaves 400,000. Room may
  // be negative when a goal is already met; then no step is added and what is left stays as it
  // was.
  const std::int64_t cents = std::min(room, left);
  if (cents <= 0) return;
  steps.push_back({std::string(name), cents, std::string(why)});
  left -= cents;
}

// The order of the allocation_step calls is the priority, as each lowers what the next can take.
// The last has unlimited room, so the steps add up to the savings asked about. Savings of 0 give a
// plan with no steps.
std::expected<AllocationPlan, std::string> App::suggest_allocation(
    std::int64_t yearly_savings_cents) const {
  if (yearly_savings_cents < 0) return std::unexpected(std::string("Savings can't be negative."));
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const Household household, plan_household(plan));

  // A household with nobody listed counts as one person, so the yearly rooms don't fall to 0.
  const __int128 people = std::max<std::size_t>(household.people.size(), 1);
  __int128 contributions = 0;
  // What the streams already contribute lowers the workplace room below, not the IRA room.
  for (const StreamRow& stream : household.streams) contributions += stream.contribution_cents;
  // Stored amounts are the user's: the rooms are worked out wide and held within cents.
  const std::int64_t emergency = fin_core::money::saturate(
      static_cast<__int128>(household.spending_cents / 12) * kEmergencyMonths -
      household.cash_cents);
  // Two people with 3,000,000 already contributed have 4,900,000 - 3,000,000 = 1,900,000 left.
  // Contributions above the limit make this negative, and the step is skipped.
  const std::int64_t workplace =
      fin_core::money::saturate(people * kWorkplaceRoomPerPerson - contributions);
  const std::int64_t ira = fin_core::money::saturate(people * kIraRoomPerPerson);

  AllocationPlan out;
  out.yearly_savings_cents = yearly_savings_cents;
  std::int64_t left = yearly_savings_cents;
  allocation_step(left, "Emergency cash", emergency,
                  "Cash covers 6 months of spending first, so a bad month never forces a sale.",
                  out.steps);
  allocation_step(left, "Workplace retirement plan", workplace,
                  "Tax-advantaged room, and any employer match is only earned by contributing "
                  "here.",
                  out.steps);
  allocation_step(left, "IRA", ira, "More tax-advantaged room once the workplace plan is full.",
                  out.steps);
  allocation_step(left, "Taxable account", std::numeric_limits<std::int64_t>::max(),
                  "Whatever is left, with no limits and full access.", out.steps);
  return out;
}

// Runs the same payoff twice, with an offset of 0 and with the given one, and reports both beside
// the interest saved. The checks come first, so the payoff calculation sees only amounts, rates
// and terms within the limits.
std::expected<MortgageOffset, std::string> mortgage_offset(std::int64_t balance_cents,
                                                           std::int64_t rate_bp,
                                                           std::int32_t years_left,
                                                           std::int64_t offset_cents) {
  if (balance_cents < 1) {
    return std::unexpected(std::string("Enter what is still owed on the mortgage."));
  }
  if (rate_bp < 0 || rate_bp > kMaxOffsetRateBp) {
    return std::unexpected(std::string("Enter the yearly interest rate between 0 and 30 percent."));
  }
  if (years_left < 1 || years_left > kMaxYearsLeft) {
    return std::unexpected(std::string("Enter the years left as a number from 1 to 50."));
  }
  // Basis points to a fraction: 650 becomes 0.065.
  const double rate = static_cast<double>(rate_bp) / 10'000.0;
  const auto without = fin_plan::offset_payoff(balance_cents, rate, years_left, 0);
  // A negative offset becomes 0, so both runs get the same input and nothing is saved.
  const auto with = fin_plan::offset_payoff(balance_cents, rate, years_left,
                                            std::max<std::int64_t>(offset_cents, 0));
  MortgageOffset out;
  out.months_without = static_cast<std::int32_t>(without.months);
  out.months_with = static_cast<std::int32_t>(with.months);
  out.interest_without_cents = without.interest_cents;
  out.interest_with_cents = with.interest_cents;
  // The difference is taken in 128 bits so that it can't overflow, then held to the 64-bit range.
  // The lower bound of 0 means that a saving is never reported as negative.
  out.interest_saved_cents = std::max<std::int64_t>(
      fin_core::money::saturate(static_cast<__int128>(without.interest_cents) -
                                with.interest_cents),
      0);
  return out;
}

}  // namespace fin_app
