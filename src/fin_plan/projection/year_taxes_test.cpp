#include "fin_plan/projection/year_taxes.h"

#include <gtest/gtest.h>

#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/state_year.h"

namespace fin_plan::projection {
namespace {

using enum FilingStatus;

TEST(YearTaxes, TaxableSocialSecurity) {
  const struct {
    FilingStatus filing;
    Cents benefits, other, taxable;
  } cases[] = {
      // Provisional 1,200,000 + 2,000,000 lies between the base and upper amounts.
      {single, 2400000, 2000000, 350000},
      {single, 2400000, 1300000, 0},  // provisional exactly the base amount
      // Provisional 8,000,000 is above 4,400,000: min(3,400,000, 3,060,000 + 600,000).
      {married_joint, 4000000, 6000000, 3400000},
      // Separate returns: 85% of the provisional income, up to 85% of the benefits.
      {married_separate, 1000000, 0, 425000},
      {married_separate, 1000000, 100000, 510000},
      {married_separate, 1000000, 9000000, 850000},
      {head_of_household, 0, 9000000, 0},
      {single, -5, 9000000, 0},
      {single, 2400000, -9000000, 0},  // negative other income counts 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taxable_social_security(c.filing, c.benefits, c.other), c.taxable)
        << static_cast<int>(c.filing) << " " << c.benefits << " " << c.other;
  }
}

// A retiree in New York City: pension, Social Security, a year of 2027.
YearContext retiree(const tax::FederalTaxYear& federal) {
  YearContext c;
  c.filing = single;
  c.social_security = 3000000;
  c.federal = &federal;
  c.people_65_plus = 1;
  c.year = 2027;
  c.pension_income = 6000000;
  c.public_pension_income = 2000000;
  c.base_ordinary = 6000000;
  c.required_distributions = 500000;
  c.ages = {66};
  c.birth_years = {1961};
  c.military_pensions = {0};
  c.wages_by_person = {100000};
  c.business_by_person = {50000};
  c.state_data = &tax::state::StateTaxYear::built_in();
  c.state = "ny";
  c.locality = locality_by_key("nyc");
  c.business_profit = 50000;
  c.wages = 100000;
  return c;
}

TEST(YearTaxes, TheSumOfItsParts) {
  const tax::FederalTaxYear federal = tax::FederalTaxYear::built_in();
  const YearContext c = retiree(federal);
  const Cents ordinary = 6300000;  // 300,000 above the base: a conversion being tried
  // Half the benefits 1,500,000 + 6,300,000 is above 3,400,000: min(2,550,000, 3,995,000 +
  // 450,000).
  const Cents taxable_ss = 2550000;
  ASSERT_EQ(taxable_social_security(single, 3000000, ordinary), taxable_ss);

  tax::FederalIncome income;
  income.ordinary = ordinary + taxable_ss;
  income.people_65_plus = 1;
  income.senior_deduction_year = true;
  const tax::FederalTax fed = tax::federal::federal_tax(federal, single, income);
  // 8,850,000 less 1,610,000 + 205,000 + (600,000 - 6% of 1,350,000): taxable 6,516,000;
  // 124,000 + 456,000 + 22% of 1,476,000.
  EXPECT_EQ(fed.total, 904720);

  tax::state::StateTaxInput input;
  input.ages = {66};
  input.birth_years = {1961};
  input.earned = {150000};
  input.pension = 6000000;
  input.public_pension = 2000000;
  input.withdrawals = 300000 + 500000;
  input.ss_benefits = 3000000;
  input.federal_tax = fed.total;
  const auto state = tax::state::state_tax_detailed(tax::state::StateTaxYear::built_in(), "NY",
                                                    single, fed.agi, taxable_ss, input);
  ASSERT_TRUE(state);
  const Cents local =
      tax::local::local_tax(*locality_by_key("nyc"), single, 150000, state->taxable, state->tax);
  EXPECT_GT(state->tax, 0);
  EXPECT_GT(local, 0);
  EXPECT_EQ(year_taxes(c, ordinary, 0), fed.total + state->tax + local);
}

TEST(YearTaxes, SeniorDeductionYearsStateMovesAndNoState) {
  const tax::FederalTaxYear federal = tax::FederalTaxYear::built_in();
  YearContext c = retiree(federal);
  c.locality = nullptr;
  c.state = "TX";
  c.year = 2028;
  const Cents in_2028 = year_taxes(c, 6000000, 0);
  c.year = 2029;
  const Cents in_2029 = year_taxes(c, 6000000, 0);
  // Without the senior deduction the 600,000 less 6% of the AGI above 7,500,000 (here
  // 8,550,000: 537,000) is taxed at 22%: 118,140 more.
  EXPECT_EQ(in_2029 - in_2028, 118140);
  // No state of that code: no state tax, and a locality without a state result taxes its base.
  c.state = "ZZ";
  EXPECT_EQ(year_taxes(c, 6000000, 0), in_2029);
}

}  // namespace
}  // namespace fin_plan::projection
