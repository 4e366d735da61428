#pragma once

// The yearly costs a household's children, home and health add to its spending, and the cutting
// of a yearly amount list into stretches. They work on plain figures: the household record
// itself is the App's, which turns its rows into these figures. Ranges of years are inclusive
// and empty when the last year is before the first.

#include <cstdint>
#include <span>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/planned_amount.h"

namespace fin_plan {

// Consecutive years that carry one amount.
struct PathSegment {
  std::int32_t first_year = 0;
  std::int32_t last_year = 0;
  Cents amount_cents = 0;
  bool operator==(const PathSegment&) const = default;
};

// Entries read in order: one joins the current stretch when it has the stretch's amount and
// the year after its last; any other entry starts a new stretch. Names are not read.
[[nodiscard]] std::vector<PathSegment> segments_of_path(std::span<const YearAmount> path);

// A child as the plan costs it.
struct PlannedChild {
  Cents childcare_cents = 0;  // yearly, before age 13
  Cents college_cents = 0;    // yearly, during college
  std::int32_t birth_year = 0;
  std::int32_t college_age = 18;
  std::int32_t college_years = 4;
  bool operator==(const PlannedChild&) const = default;
};

// The federal credit for `under_17` children at a yearly income: 2,200 dollars each, less 50
// dollars per started 1,000 dollars above 400,000 (married filing jointly) or 200,000.
[[nodiscard]] Cents child_tax_credit(FilingStatus filing, Cents income_cents, std::size_t under_17);

struct HealthFigures {
  bool ltc_on = false;  // long-term care is planned for the first person
  Cents pre65_cents = 0;
  Cents post65_cents = 0;
  Cents ltc_annual_cents = 0;
  double ltc_chance = 0.0;  // taken within 0..1
  std::int32_t ltc_start_age = 0;
  std::int32_t ltc_years = 0;
  double excess_inflation = 0.0;  // health costs' yearly rise above inflation
  bool operator==(const HealthFigures&) const = default;
};

// Each living person's premium (before or from 65) while at most `age_limit`, and the first
// person's expected long-term care, grown by the excess inflation from the first year; from
// the first year to the year the first person reaches the age limit. Nothing without people.
[[nodiscard]] std::vector<YearCost> health_cost_years(const HealthFigures& health,
                                                      std::span<const PlanPerson> people,
                                                      std::int32_t first_year,
                                                      std::int32_t age_limit);

// The calendar year of a day.
[[nodiscard]] std::int32_t year_of_date(fin_core::Day day);

struct HomeFigures {
  std::optional<std::int32_t> sell_year;
  Cents value_cents = 0;
  Cents basis_cents = 0;
  Cents mortgage_balance_cents = 0;
  Cents replacement_cost_cents = 0;  // the home bought in its place in the sale year
  Cents rent_after_cents = 0;        // yearly, after the sale
  double mortgage_rate = 0.0;        // yearly
  double selling_cost_share = 0.0;   // of the sale price
  std::int32_t mortgage_years_left = 0;
  bool operator==(const HomeFigures&) const = default;
};

// How spending changes from the first year on: the mortgage payments (already in spending)
// stop, rent starts after a sale, and the sale year costs or brings the difference between the
// home's value and what the sale leaves after costs, tax, the mortgage left and a replacement.
// Prices are taken to rise 2.5% a year; amounts are in today's money.
[[nodiscard]] std::vector<YearCost> home_cost_years(const HomeFigures& home, FilingStatus filing,
                                                    std::int32_t first_year,
                                                    std::int32_t last_year);

}  // namespace fin_plan
