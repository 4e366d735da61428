/*
 * Answers standalone tax questions in cents: the tax on a wage, the room left for untaxed gains,
 * the effect of a law change on bracket rates, gift bunching and the split of income over
 * brackets. Functions that need federal figures take a FederalTaxYear from the caller or build one
 * with built_in(), then hand it to the federal calculation or walk its bracket schedule. Rejected
 * input comes back as the error text of std::expected, and the first check that fails decides that
 * text. Several public functions only forward to a twin, so a change of behaviour belongs in the
 * function that does the work.
 */
#include "fin_plan/tax/tax_tools.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/rounding.h"
#include "fin_plan/tax/state_schedule.h"

namespace fin_plan::tax {

// Runs the federal tax first because the state tax starts from the AGI it returns. Negative wages
// are not rejected: they reach federal_tax unchanged, while the payroll part counts them as 0.
std::expected<TaxEstimate, std::string> estimate_tax(const TaxRequest& request) {
  const FederalTaxYear data = FederalTaxYear::built_in();
  const state::StateTaxYear& states = state::StateTaxYear::built_in();

  FederalIncome income;
  income.ordinary = request.wages_cents;
  const FederalTax federal = federal::federal_tax(data, request.filing, income);

  const state::StateRules* rules = states.get(request.state);
  // Must come before the state tax and the approximate flag below, which both dereference rules.
  if (rules == nullptr) return std::unexpected(fmt::format("unknown state {}", request.state));
  const state::StateTax state = state::state_tax_of(*rules, request.filing, federal.agi, 0);

  const Fica& fica = data.fica;
  const Cents wages = std::max<Cents>(0, request.wages_cents);
  // Wages above the base add no Social Security: 30,000,000 is cut to 18,450,000, and 6.2% of that
  // is 1,143,900. Medicare below uses the uncut wages.
  const Cents social_security =
      round_cents(fica.ss_rate * static_cast<double>(std::min(fica.ss_wage_base, wages)));
  const Cents medicare = round_cents(fica.medicare_rate * static_cast<double>(wages));
  // Only the part above the filing status's threshold counts. For a single filer 20,000,100 leaves
  // 100 over 20,000,000; 0.9% of that is 0.9, which rounds to 1 cent.
  const Cents over =
      std::max<Cents>(0, sub_cents(wages, by_filing(fica.addl_medicare_threshold, request.filing)));
  const Cents additional = round_cents(static_cast<double>(over) * fica.addl_medicare_rate);

  TaxEstimate estimate;
  estimate.federal_cents = federal.total;
  estimate.state_cents = state.tax;
  estimate.fica_cents = add_cents(add_cents(social_security, medicare), additional);
  // The parts are already rounded to cents, so the total is exactly their sum and needs no
  // rounding of its own.
  estimate.total_cents =
      add_cents(add_cents(estimate.federal_cents, estimate.state_cents), estimate.fica_cents);
  // Zero wages would divide by zero, so their rate is set to 0.
  estimate.effective_rate = request.wages_cents == 0 ? 0.0
                                                     : static_cast<double>(estimate.total_cents) /
                                                           static_cast<double>(request.wages_cents);
  estimate.marginal_rate = federal.marginal_rate;
  estimate.state_is_estimate = rules->approximate;
  return estimate;
}

std::expected<GainRoom, std::string> harvest_plan(FilingStatus filing, Cents income, Cents gains,
                                                  std::int64_t household_size) {
  return harvest_plan_body(filing, income, gains, household_size);
}

// Finds the room by bisection: it recomputes the federal tax with more and more gain and keeps the
// largest amount that leaves the tax on gains where it was. This relies on that tax not falling as
// the gain grows.
std::expected<GainRoom, std::string> harvest_plan_body(FilingStatus filing, Cents income,
                                                       Cents gains, std::int64_t household_size) {
  if (income < 0 || gains < 0) return std::unexpected("Income and gains cannot be negative.");
  if (household_size < 1 || household_size > 10) {
    return std::unexpected("Household size should be between 1 and 10.");
  }
  const FederalTaxYear data = FederalTaxYear::built_in();
  const auto with_gains = [&](Cents preferential) {
    FederalIncome year;
    year.ordinary = income;
    year.preferential = preferential;
    return federal::federal_tax(data, filing, year);
  };
  // The base can be above 0 when existing gains are already taxed, so the search compares with it
  // and not with 0.
  const Cents base = with_gains(gains).gains_tax;
  // Only the tax on gains stops the search; ordinary, investment and minimum taxes do not.
  Cents lo = 0;
  Cents hi = 500000000;
  // Throughout, lo is an extra gain that costs nothing more and hi is the upper limit of the
  // search. The gap of 500,000,000 halves to 59 or 60 after 23 passes, so lo ends less than a
  // dollar below the limit.
  while (hi - lo > 100) {
    const Cents mid = (lo + hi) / 2;
    if (with_gains(add_cents(gains, mid)).gains_tax > base) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Integer division drops the odd cents, rounding down so that the reported room never exceeds
  // the tested lo.
  const Cents room = lo / 100 * 100;
  // The AGI is taken with the whole room realised, so the cliff figures below describe the year
  // after harvesting, not before it.
  const Cents agi = with_gains(add_cents(gains, room)).agi;
  // One person gives 4 * 1,565,000 = 6,260,000; four give 4 * (1,565,000 + 1,650,000) =
  // 12,860,000.
  const Cents cliff = 4 * (1565000 + 550000 * (household_size - 1));

  GainRoom out;
  out.zero_rate_room_cents = room;
  out.tax_saved_cents = round_cents(static_cast<double>(room) * 0.15);
  out.aca_cliff_cents = cliff;
  out.aca_room_cents = sub_cents(cliff, agi);
  out.gain_crosses_aca_cliff = agi > cliff;
  return out;
}

std::expected<void, std::string> validate_law_change(const TaxLawChange& law) {
  // Written as "inside the range" so that a NaN fails.
  if (!(law.rate_change >= -0.5 && law.rate_change <= 1.0)) {
    return std::unexpected("Rate change should be between -50% and +100%.");
  }
  if (!(law.deduction_change >= -0.9 && law.deduction_change <= 1.0)) {
    return std::unexpected("Standard deduction change should be between -90% and +100%.");
  }
  if (law.from_year < 2000 || law.from_year > 2200) {
    return std::unexpected("Pick a year for the tax change.");
  }
  return {};
}

// The table is a function-local static, built on the first call, so the returned span stays valid
// after the return and repeated calls see the same array. Changes are fractions: 0.1 multiplies a
// rate by 1.1.
std::span<const TaxLawPreset> TaxLawPreset::list() {
  static const std::array<TaxLawPreset, 3> presets{{
      {"higher",
       "Rates 10% higher",
       "Every federal bracket's rate is a tenth higher (22% becomes 24.2%) from 2030.",
       {2030, 0.1, false, 0.0}},
      {"pre2018",
       "Back to pre-2018 rates",
       "Rates of 10, 15, 25, 28, 33, 35 and 39.6% and a smaller standard deduction (about 15% "
       "less once personal exemptions return) from 2030, like the 2017 tax cuts expiring. An "
       "approximation: today's bracket widths are kept.",
       {2030, 0.0, true, -0.15}},
      {"lower",
       "Rates 10% lower",
       "Every federal bracket's rate is a tenth lower from 2030.",
       {2030, -0.1, false, 0.0}},
  }};
  return presets;
}

std::optional<TaxLawChange> TaxLawPreset::by_key(std::string_view key) {
  for (const TaxLawPreset& preset : list()) {
    if (preset.key == key) return preset.law;
  }
  return std::nullopt;
}

// Works on a changed copy of the year, leaving the caller's data as it was. In a Bracket, first is
// the lower bound and second the rate.
std::vector<double> changed_rates(const TaxLawChange& law, const FederalTaxYear& data,
                                  FilingStatus filing) {
  const FederalTaxYear changed = federal::with_law_rates(data, law);
  std::vector<double> rates;
  for (const Bracket& bracket : changed.brackets_for(filing)) rates.push_back(bracket.second);
  return rates;
}

std::span<const TaxLawPreset> law_presets() {
  return TaxLawPreset::list();
}

std::optional<TaxLawChange> law_preset(std::string_view key) {
  return TaxLawPreset::by_key(key);
}

std::vector<double> changed_bracket_rates(const TaxLawChange& law, const FederalTaxYear& data,
                                          FilingStatus filing) {
  return changed_rates(law, data, filing);
}

namespace federal {

// Compares two patterns over the same years: the gift every year, or all gifts in one year and
// none in the others. Income and other deductions are taken as equal in each year, so three tax
// calculations are enough.
std::expected<BunchingResult, std::string> bunching(FilingStatus filing, Cents income,
                                                    Cents other_itemized, Cents gift,
                                                    std::int64_t years) {
  if (years < 2 || years > 10) return std::unexpected("Bunching covers two to ten years.");
  if (gift <= 0) return std::unexpected("Enter what you give each year.");
  const FederalTaxYear data = FederalTaxYear::built_in();
  const Cents limit = round_cents(0.6 * static_cast<double>(income));
  const auto tax_with = [&](Cents itemized) {
    FederalIncome year;
    year.ordinary = income;
    year.itemized = itemized;
    return federal_tax(data, filing, year).total;
  };
  const Cents each = tax_with(add_cents(other_itemized, std::min(limit, gift)));
  const Cents none = tax_with(other_itemized);
  // The cap applies to the whole bunched gift in its single year. With income 5,000,000 the limit
  // is 3,000,000, so three gifts of 2,000,000 deduct 3,000,000, and the rest is not carried to
  // another year.
  const Cents bunched =
      tax_with(add_cents(other_itemized, std::min(limit, mul_cents(gift, years))));

  BunchingResult result;
  result.years = years;
  result.tax_each_year_cents = mul_cents(years, each);
  result.tax_bunched_cents = add_cents(bunched, mul_cents(none, years - 1));
  // Bunching can cost more than giving yearly; the saving is then 0, while the two totals still
  // show the difference.
  result.saved_cents =
      std::max<Cents>(0, sub_cents(result.tax_each_year_cents, result.tax_bunched_cents));
  result.itemizes_anyway =
      add_cents(other_itemized, gift) > by_filing(data.standard_deduction, filing);
  return result;
}

// Cuts the AGI into a 0% slice for the standard deduction and one slice per bracket. Empty
// brackets keep a slice of 0, so rows of the same schedule line up.
TaxYearRow year_by_rate(const FederalTaxYear& data, FilingStatus filing, const YearIncome& income) {
  TaxYearRow row;
  row.year = income.year;
  row.agi_cents = std::max<Cents>(0, income.agi_cents);
  const Cents standard = by_filing(data.standard_deduction, filing);
  row.taxable_cents = std::max<Cents>(0, sub_cents(row.agi_cents, standard));
  row.slices.push_back({0.0, std::min(standard, row.agi_cents)});
  const Schedule& schedule = data.brackets_for(filing);
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    // A bracket ends where the next begins, or at the taxable income if that is lower; the last
    // has no upper bound. Taxable 8,390,000 for a single filer gives 1,240,000, 3,800,000 and
    // 3,350,000.
    const Cents top = i + 1 < schedule.size() ? std::min(row.taxable_cents, schedule[i + 1].first)
                                              : row.taxable_cents;
    // For brackets that start above the taxable income the difference is negative, and the floor
    // turns it into 0.
    row.slices.push_back(
        {schedule[i].second, std::max<Cents>(0, sub_cents(top, schedule[i].first))});
  }
  row.tax_cents =
      row.taxable_cents == 0 ? 0 : brackets::schedule_tax(schedule, 0, row.taxable_cents);
  row.effective_rate = income.agi_cents > 0
                           ? static_cast<double>(row.tax_cents) / static_cast<double>(row.agi_cents)
                           : 0.0;
  return row;
}

// Gives one row per input in the same order; years are independent, and repeated years are not
// merged.
std::vector<TaxYearRow> tax_by_rate(const FederalTaxYear& data, FilingStatus filing,
                                    std::span<const YearIncome> years) {
  std::vector<TaxYearRow> rows;
  rows.reserve(years.size());
  for (const YearIncome& year : years) rows.push_back(year_by_rate(data, filing, year));
  return rows;
}

}  // namespace federal

std::expected<BunchingResult, std::string> daf_bunching(FilingStatus filing, Cents income,
                                                        Cents other_itemized, Cents gift,
                                                        std::int64_t years) {
  return federal::bunching(filing, income, other_itemized, gift, years);
}

}  // namespace fin_plan::tax
