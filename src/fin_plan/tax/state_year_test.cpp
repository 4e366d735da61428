#include "fin_plan/tax/state_year.h"

#include <gtest/gtest.h>

#include <string>

namespace fin_plan::tax::state {
namespace {

using enum FilingStatus;

const StateTaxYear& built_in() {
  return StateTaxYear::built_in();
}

// The schedule's answer for an income and extra deduction worked out by hand, less credits.
StateTax schedule_less(const char* code, FilingStatus filing, Cents income, Cents extra,
                       Cents credits = 0) {
  StateTax tax = *state_tax(built_in(), code, filing, income, extra);
  tax.tax = std::max<Cents>(0, tax.tax - credits);
  return tax;
}

struct Case {
  const char* name;
  const char* code;
  FilingStatus filing;
  Cents agi;
  Cents taxable_ss;
  StateTaxInput input;
  StateTax expected;
};

StateTaxInput people(std::vector<std::int32_t> ages, std::vector<std::int32_t> born) {
  StateTaxInput input;
  input.ages = std::move(ages);
  input.birth_years = std::move(born);
  return input;
}

StateTaxInput with(StateTaxInput input, Cents pension, Cents public_pension = 0,
                   Cents withdrawals = 0, Cents ss_benefits = 0) {
  input.pension = pension;
  input.public_pension = public_pension;
  input.withdrawals = withdrawals;
  input.ss_benefits = ss_benefits;
  return input;
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto got = state_tax_detailed(built_in(), c.code, c.filing, c.agi, c.taxable_ss, c.input);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(StateYear, SocialSecurityAndCredits) {
  StateTaxInput ut_old = people({76}, {1950});
  StateTaxInput ut_military = people({60}, {1966});
  ut_military.military_pay = {1000000};
  ut_military.pension = 1000000;
  check({
      {"a none state whatever the input",
       "TX",
       married_joint,
       90000000,
       5000000,
       with(people({70, 70}, {1956, 1956}), 9000000, 0, 9000000, 9000000),
       {0, 0}},
      // Connecticut at its limit: under it, no benefits taxed (6,500,000 of other income).
      {"CT at the limit", "CT", single, 7500000, 1000000,
       with(people({70}, {1956}), 0, 0, 0, 2000000), schedule_less("CT", single, 6500000, 0)},
      // A cent above: the provisional excess 6,500,001 + 1,000,000 - 2,500,000 caps the taxable
      // benefits at 25% of the 2,000,000 of benefits: 500,000.
      {"CT a cent above", "CT", single, 7500001, 1000000,
       with(people({70}, {1956}), 0, 0, 0, 2000000), schedule_less("CT", single, 7000001, 0)},
      // Utah, born 1950: the Social Security credit (4.5% of 1,000,000) beats the birth-year
      // credit (450 less 2.5% of the 500,000 above 25,000, 325).
      {"UT Social Security credit kept", "UT", single, 3000000, 1000000, ut_old,
       schedule_less("UT", single, 3000000, 0, 45000)},
      // With 200,000 of benefits the birth-year credit (450) replaces the 90 credit.
      {"UT birth-year credit replaces a smaller sum", "UT", single, 2200000, 200000, ut_old,
       schedule_less("UT", single, 2200000, 0, 45000)},
      // Military pay earns a 4.5% credit and stays in income.
      {"UT military credit", "UT", single, 3000000, 0, ut_military,
       schedule_less("UT", single, 3000000, 0, 45000)},
      // Colorado with nobody counted: the full-age rule leaves all benefits taxable.
      {"CO no people", "CO", single, 5000000, 1000000, StateTaxInput{},
       schedule_less("CO", single, 5000000, 0)},
  });
}

TEST(StateYear, RetirementBirthYearsAndAgeRules) {
  StateTaxInput de = with(people({55}, {1971}), 2000000);
  de.military_pay = {2000000};
  check({
      // South Carolina: two people over 65 with no exclusion get 2 x 15,000.
      {"SC age floor", "SC", married_joint, 10000000, 0, people({66, 70}, {1960, 1956}),
       schedule_less("SC", married_joint, 7000000, 0)},
      // Michigan, born 1950, aged 76: the household cap leaves out the 10,000 pension, the
      // tier gives 20,000 (40,000 joint), and the larger stands.
      {"MI tier single", "MI", single, 5000000, 0, with(people({76}, {1950}), 1000000),
       schedule_less("MI", single, 3000000, 0)},
      {"MI tier joint", "MI", married_joint, 5000000, 0,
       with(people({76, 74}, {1950, 1952}), 1000000),
       schedule_less("MI", married_joint, 1000000, 0)},
      {"MI exclusion above the tier", "MI", single, 8000000, 0, with(people({76}, {1950}), 5000000),
       schedule_less("MI", single, 3000000, 0)},
      // Born in the tier's last year: 20,000 less the 2,000 of taxable benefits and the 5,800
      // exemption.
      {"MI born_to of the second tier", "MI", single, 5000000, 200000, people({68}, {1958}),
       schedule_less("MI", single, 4800000 - 1220000, 0)},
      // Virginia: two people 65+ and 10,000 above the joint phase start: 24,000 - 10,000; the
      // aged extra 2 x 800 comes off as an extra deduction.
      {"VA two people", "VA", married_joint, 8500000, 0, people({66, 70}, {1960, 1956}),
       schedule_less("VA", married_joint, 8500000 - 1400000, 160000)},
      {"VA one person 12,000 above", "VA", single, 6200000, 0, people({66}, {1960}),
       schedule_less("VA", single, 6200000, 80000)},
      // Indiana: one step at the start, whatever the income above it.
      {"IN at the start", "IN", single, 3999999, 0, people({70}, {1956}),
       schedule_less("IN", single, 3999999 - 150000, 0)},
      {"IN far above", "IN", single, 50000000, 0, people({70}, {1956}),
       schedule_less("IN", single, 50000000 - 100000, 0)},
      // West Virginia: the 8,000 allowance less the 1,000 public pension it already leaves out,
      // and then the public-pension part itself.
      {"WV allowance", "WV", single, 3000000, 0, with(people({70}, {1956}), 100000, 100000),
       schedule_less("WV", single, 3000000 - 700000 - 100000, 0)},
      // Delaware: 12,500 of military pay is left out and uses up the 2,000 pension cap.
      {"DE military uses the caps", "DE", single, 5000000, 0, de,
       schedule_less("DE", single, 3750000, 0)},
      {"VA nobody", "VA", single, 6200000, 0, StateTaxInput{},
       schedule_less("VA", single, 6200000, 0)},
  });
}

TEST(StateYear, RetirementIncomeCredits) {
  check({
      // Ohio: 1,500 of retirement income takes the 25 step.
      {"OH 150,000 of retirement income", "OH", single, 5000000, 0,
       with(people({60}, {1966}), 150000), schedule_less("OH", single, 5000000, 0, 2500)},
      {"OH with the senior credit", "OH", single, 5000000, 0, with(people({66}, {1960}), 150000),
       schedule_less("OH", single, 5000000, 0, 7500)},
      {"OH at the income limit", "OH", single, 10000000, 0, with(people({66}, {1960}), 150000),
       schedule_less("OH", single, 10000000, 0)},
      {"OH above every step", "OH", single, 5000000, 0, with(people({60}, {1966}), 200000000000),
       schedule_less("OH", single, 5000000, 0, 20000)},
      {"OH no retirement income", "OH", single, 5000000, 0, people({60}, {1966}),
       schedule_less("OH", single, 5000000, 0)},
      // Oregon: allowance (7,500 - 2,000) - (18,000 - 15,000) = 2,500 at 9%; the federal tax of
      // 1,000 and the 1,200 aged extra are extra deductions.
      {"OR low-income credit", "OR", single, 1800000, 0,
       [] {
         StateTaxInput i = with(people({66}, {1960}), 1000000, 0, 0, 200000);
         i.federal_tax = 100000;
         return i;
       }(),
       schedule_less("OR", single, 1800000, 220000, 22500)},
      // Benefits bring the income to the limit: no credit.
      {"OR at the income limit", "OR", single, 1800000, 0,
       with(people({66}, {1960}), 1000000, 0, 0, 450000),
       schedule_less("OR", single, 1800000, 120000)},
      {"OR benefits at the base", "OR", single, 1000000, 0,
       with(people({66}, {1960}), 1000000, 0, 0, 750000),
       schedule_less("OR", single, 1000000, 120000)},
  });
}

TEST(StateYear, InlineRulesAndUnknownCodes) {
  const std::string head =
      R"({"name":"X","kind":"flat","brackets":[[0,0.1]],"std_single":0,)"
      R"("std_joint":0,"joint_multiplier":1.0,"approximate":false,"notes":"n",)";
  const auto year = StateTaxYear::from_json(
      R"({"year":2026,"source":"s","states":{"XX":)" + head +
      R"("age_exemption":[65,1000,100,500,0,500,0,500,0],)"
      R"("retirement_credit":{"income_limit":100000000,"steps":[],"senior_age":65,)"
      R"("senior_credit":300}},"YY":)" +
      head + R"("age_exemption":[65,1000,100,5000,1000,8000,2000,3000,500]}}})");
  ASSERT_TRUE(year) << year.error().text();
  const struct {
    const char* name;
    const char* code;
    FilingStatus filing;
    Cents agi;
    StateTaxInput input;
    StateTax expected;
  } cases[] = {
      // A width of 0: the full amount at every income; an empty credit list still gives the
      // senior credit. 10% of 90,000 - 1,000, less 300.
      {"width 0 and the senior credit alone",
       "xx",
       single,
       90000,
       people({70}, {1956}),
       {8900 - 300, 89000}},
      // At the start the full 1,000; a cent above one step (100) less.
      {"at the start", "YY", single, 5000, people({70}, {1956}), {400, 4000}},
      {"a cent above", "YY", single, 5001, people({70}, {1956}), {410, 4101}},
      // Past one width, a part of a step counts whole: 1,001 above is two steps.
      {"two steps", "YY", single, 6001, people({70}, {1956}), {520, 5201}},
      {"heads use the joint start",
       "YY",
       head_of_household,
       8001,
       people({70}, {1956}),
       {710, 7101}},
      // Separate filers their own start and width: 501 above a width of 500 is two steps.
      {"separate filers their own",
       "YY",
       married_separate,
       3501,
       people({70}, {1956}),
       {270, 2701}},
      {"each person counts",
       "YY",
       married_joint,
       8000,
       people({70, 66}, {1956, 1960}),
       {600, 6000}},
      {"nobody old enough", "YY", single, 5000, people({64}, {1962}), {500, 5000}},
  };
  for (const auto& c : cases) {
    const auto got = state_tax_detailed(*year, c.code, c.filing, c.agi, 0, c.input);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
  EXPECT_FALSE(state_tax_detailed(*year, "ZZ", single, 90000, 0, StateTaxInput{}));
}

TEST(StateYear, TheCallersInputIsUnchanged) {
  StateTaxInput input = with(people({55, 62}, {1971, 1964}), 3000000, 1000000, 500000, 800000);
  input.military_pay = {2000000, 0};
  input.earned = {100, 200};
  input.federal_tax = 400000;
  const StateTaxInput before = input;
  for (const char* code : {"DE", "UT", "MD", "ID", "WV", "CO", "MO", "OR", "SC"}) {
    (void)state_tax_detailed(built_in(), code, married_joint, 9000000, 300000, input);
    EXPECT_EQ(input.pension, before.pension) << code;
    EXPECT_EQ(input.public_pension, before.public_pension) << code;
    EXPECT_EQ(input.military_excluded, 0) << code;
    EXPECT_EQ(input.ss_left_out, 0) << code;
    EXPECT_EQ(input.agi, 0) << code;
    EXPECT_EQ(input.military_pay, before.military_pay) << code;
  }
}

}  // namespace
}  // namespace fin_plan::tax::state
