/*
 * Compares how a plan goes when both partners live on with how it goes when either of the first
 * two people dies. For each case, outlook puts a different survivor row into a copy of the
 * household, turns the copy into a plan input, runs it and collects the figures, so the caller's
 * household stays unchanged. The App methods at the end load the active plan's household for it,
 * and save_survivor stores the new row before asking for the outlook.
 */
#include "fin_app/plan/survivor.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_input.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_core/days.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/projection/projection.h"

namespace fin_app {
namespace survivor {
namespace {

// Futures per case, not in total: two partners make three cases and so 900 futures.
constexpr std::uint64_t kRuns = 300;
// The search for insurance works in whole dollars within these limits and turns to cents only on
// return.
constexpr std::uint64_t kTopDollars = 10'000'000;
constexpr std::uint64_t kStepDollars = 1'000;
constexpr std::int32_t kChildUntilAge = 18;

// Borrows the first person's birth date and retirement age, so both partners reach each age in the
// same year, and has no Social Security amount. It joins only the copy inside outlook and is not
// saved.
PersonRow assumed_partner(const PersonRow& first) {
  PersonRow partner;
  partner.name = "Your partner (assumed)";
  partner.birth_date = first.birth_date;
  partner.retire_age = first.retire_age;
  partner.ss_annual_cents = 0;
  partner.relationship = "spouse";
  return partner;
}

// None when the date does not parse; survivor_ages then keeps the ages of the plan's rows.
std::optional<std::int32_t> birth_year(const PersonRow& person) {
  const auto day = fin_core::parse_day(person.birth_date);
  if (!day) return std::nullopt;
  return year_of_date(*day);
}

// A child still at home in the year keeps the survivor's joint rates or makes a head of
// household; a grandchild or other dependant does not count here.
bool has_child_until(const Household& household, std::int32_t year) {
  // An unset relationship counts as a child. The year of the 18th birthday still counts: a child
  // born in 2015 is at home through 2033 and no longer in 2034. The sum is made in 64 bits so that
  // it cannot overflow.
  return std::any_of(household.children.begin(), household.children.end(),
                     [&](const ChildRow& child) {
                       return child.relationship.value_or("child") == "child" &&
                              std::int64_t{child_birth_year(child)} + kChildUntilAge >= year;
                     });
}

// Expects the first year after the death, not the death year itself. Any filing status not named
// here comes back unchanged.
std::string filing_after(const Household& household, std::int32_t year_after) {
  const std::string& filing = household.filing;
  const bool child = has_child_until(household, year_after);
  if (filing == "married_joint" || filing == "married_separate") {
    return child ? "married_joint" : "single";
  }
  if (filing == "single" || filing == "head_of_household") {
    return child ? "head_of_household" : filing;
  }
  return filing;
}

// Whole dollars of extra insurance that keep the case's average path from running out: 0 when
// it lasts as it is, the top (in cents) when even ten million dollars more does not, else the
// halving search's upper end rounded up to a thousand dollars.
fin_core::Cents insurance_needed(const fin_plan::PlanInput& input, double rate) {
  // The two tests before the loop set up what it relies on: nothing extra fails and the top amount
  // succeeds. Without them the search could close in on an end that was never tried.
  if (!fin_plan::projection::project_at_rate(input, rate).depleted) return 0;
  if (!household::survives_with_insurance(input, rate, kTopDollars)) {
    return static_cast<fin_core::Cents>(kTopDollars * 100);
  }
  std::uint64_t lo = 0;
  std::uint64_t hi = kTopDollars;
  // Throughout, lo is an amount that fails and hi one that succeeds, which assumes more insurance
  // never makes the path worse. The gap halves each time, so about 14 projections bring ten
  // million down to a thousand or less.
  while (hi - lo > kStepDollars) {
    const std::uint64_t mid = (lo + hi) / 2;
    if (household::survives_with_insurance(input, rate, mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Rounding goes up, so the answer is not below an amount known to work. If every midpoint
  // succeeds, hi ends at 610, which becomes 1,000 dollars and is returned as 100,000 cents.
  const std::uint64_t rounded = (hi + kStepDollars - 1) / kStepDollars * kStepDollars;
  return static_cast<fin_core::Cents>(rounded * 100);
}

}  // namespace

std::pair<SurvivorRow, std::vector<std::string>> settings_with_defaults(
    const std::optional<SurvivorRow>& row) {
  SurvivorRow filled = row.value_or(SurvivorRow{});
  std::vector<std::string> assumed;
  // A figure already set is left alone. The order of the calls below is the order of the names in
  // the result, and the names are the figures' JSON keys.
  auto fill = [&](auto& field, auto value, std::string_view name) {
    if (field) return;
    field = value;
    assumed.emplace_back(name);
  };
  fill(filled.death_age, std::int32_t{85}, "deathAge");
  fill(filled.spending_bp, std::int32_t{7000}, "spendingBp");
  fill(filled.pension_bp, std::int32_t{5000}, "pensionBp");
  fill(filled.final_cents, std::int64_t{1'500'000}, "finalCents");
  return {std::move(filled), std::move(assumed)};
}

std::vector<std::string> first_two_names(const std::vector<PersonRow>& people) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < people.size() && i < 2; ++i) names.push_back(people[i].name);
  return names;
}

std::vector<std::int32_t> survivor_ages(const std::vector<fin_plan::PlanYear>& rows,
                                        std::optional<std::int32_t> death_year,
                                        std::optional<std::int32_t> survivor_birth_year) {
  std::vector<std::int32_t> ages;
  ages.reserve(rows.size());
  for (const fin_plan::PlanYear& row : rows) {
    // The death year itself keeps the row's own age. With a death in 2065 and a survivor born in
    // 1982, the switch comes in 2066, at age 84.
    if (death_year && survivor_birth_year && row.year > *death_year) {
      ages.push_back(row.year - *survivor_birth_year);
    } else {
      ages.push_back(row.age);
    }
  }
  return ages;
}

std::vector<SurvivorYear> survivor_years(const std::vector<fin_plan::PlanYear>& rows,
                                         std::vector<std::int32_t> ages) {
  std::vector<SurvivorYear> years;
  const std::size_t n = std::min(rows.size(), ages.size());
  years.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const fin_plan::PlanYear& row = rows[i];
    years.push_back(SurvivorYear{.year = row.year,
                                 .age = ages[i],
                                 .social_security_cents = row.social_security_cents,
                                 .spending_cents = row.spending_cents,
                                 .taxes_cents = row.taxes_cents,
                                 .balance_cents = row.balance_cents});
  }
  return years;
}

std::expected<SurvivorOutlook, std::string> outlook(const Household& household,
                                                    const fin_plan::params::Picks& picks,
                                                    fin_core::Day today) {
  Household copy = household;
  if (copy.people.size() == 1) copy.people.push_back(assumed_partner(copy.people.front()));

  SurvivorOutlook out;
  auto [settings, assumed] = settings_with_defaults(household.survivor);
  out.settings = settings;
  out.assumed = std::move(assumed);
  out.assumed_partner = household.people.size() < 2;
  out.partners = first_two_names(copy.people);
  // Reads the household as given, not the copy, so an assumed partner never makes the survivor
  // case part of the plan.
  out.in_plan = household.survivor && household.survivor->on && household.people.size() >= 2;

  const std::int32_t this_year = year_of_date(today);
  // Case 0 is the one where nobody dies; case c has the person at position c - 1 die. With no
  // people, only case 0 is run.
  for (std::size_t c = 0; c <= out.partners.size(); ++c) {
    const bool base = c == 0;
    const std::size_t dies = c - 1;  // meaningful only for a death case
    if (base) {
      // The household's own row may be switched on, and would put a death into the case meant to
      // have none.
      copy.survivor.reset();
    } else {
      // The row is switched on and its person replaced for each case, so both deaths are compared
      // whatever the household chose.
      SurvivorRow row = settings;
      row.person = dies;
      row.on = true;
      copy.survivor = row;
    }
    auto input = Household::to_plan_input(copy, today);
    if (!input) return std::unexpected(std::move(input.error()));
    auto run = fin_plan::run_plan(*input, picks, kRuns);
    if (!run) return std::unexpected(std::move(run.error()));

    SurvivorCase one;
    // The plan input may come back without a survivor part even for a death case. The death year
    // and insurance then stay unset, the filing status is unchanged, and next year's figures are
    // used.
    const bool has_case = !base && input->survivor.has_value();
    const std::int32_t year_after = has_case ? input->survivor->death_year + 1 : this_year + 1;
    if (!run->years.empty()) {
      auto row = std::find_if(run->years.begin(), run->years.end(),
                              [&](const fin_plan::PlanYear& y) { return y.year == year_after; });
      // When the plan ends before the year after the death, its last year stands in.
      const fin_plan::PlanYear& after = row != run->years.end() ? *row : run->years.back();
      one.social_security_after_cents = after.social_security_cents;
      one.spending_after_cents = after.spending_cents;
      one.taxes_after_cents = after.taxes_cents;
    }
    one.success_rate = run->success_rate;
    one.depleted_year = run->depleted_year;
    one.final_cents = run->p50_cents;
    one.filing_after = has_case ? filing_after(household, year_after) : household.filing;

    std::optional<std::int32_t> survivor_birth;
    if (base) {
      one.key = "both";
      one.label = "Both partners";
    } else {
      const std::size_t other = dies == 0 ? 1 : 0;
      one.key = "dies-" + std::to_string(dies);
      one.label = "If " + out.partners[dies] + " dies at " + std::to_string(*settings.death_age);
      one.dies = dies;
      if (has_case) one.death_year = input->survivor->death_year;
      one.death_age = settings.death_age;
      one.survivor = out.partners.size() > other ? out.partners[other] : std::string();
      // The index is in range: a household of one was given a partner above, and an empty one has
      // no death case.
      survivor_birth = birth_year(copy.people[other]);
      if (has_case) one.insurance_needed_cents = insurance_needed(*input, run->real_return);
    }
    one.years =
        survivor_years(run->years, survivor_ages(run->years, one.death_year, survivor_birth));
    out.cases.push_back(std::move(one));
  }
  return out;
}

}  // namespace survivor

std::expected<SurvivorOutlook, std::string> App::survivor_outlook() const {
  auto plan = active_plan();
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto household = plan_household(*plan);
  if (!household) return std::unexpected(std::move(household.error()));
  const fin_plan::params::Picks picks(household->picks.begin(), household->picks.end());
  return survivor::outlook(*household, picks, today());
}

std::expected<SurvivorOutlook, std::string> App::save_survivor(std::optional<SurvivorRow> row) {
  auto plan = active_plan();
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto household = plan_household(*plan);
  if (!household) return std::unexpected(std::move(household.error()));
  household->survivor = std::move(row);
  // A refused save returns here, before any plan is run.
  if (auto saved = save_plan_household(*plan, *household); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // Loads the household again, so the outlook reflects what was stored. An error from this call
  // comes after the row has been saved.
  return survivor_outlook();
}

}  // namespace fin_app
