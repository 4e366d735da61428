/*
 * Projects small hand-built plans and compares single rows or final figures with amounts worked
 * out by hand in whole cents. Zero growth and a state without income tax keep the other figures
 * still where one rule is under test. Row i stands for the start year plus i, so the birth year
 * and the start year together choose the age being tested. Two return sources defined here look at
 * the engine from inside: one records which years it asks for, the other runs a second projection
 * in the middle of the first.
 */
#include "fin_plan/projection/projection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "fin_plan/tax/federal_data.h"

namespace fin_plan::projection {
namespace {

using namespace std::chrono;

// The id and name are the same for each person built here, so claims and survivor plans pick
// people by their position in the list. The default June birthday matters only where a benefit is
// prorated by month.
PlanPerson person(int y, unsigned m = 6, unsigned d = 1) {
  return {"p", "P", fin_core::Day{year{y}, month{m}, day{d}}, false};
}

// One person in a state without income tax, no money, no income, no growth.
PlanInput plain(int born, int start) {
  PlanInput in;
  in.start_year = start;
  in.people = {person(born)};
  in.state = "TX";
  return in;
}

// The piece's other flags keep their defaults, which makes it earned income that bears payroll
// tax; the Medicare test sets two of them to turn it into a pension.
IncomePiece wages(Cents amount, int first, int last) {
  IncomePiece piece;
  piece.label = "Job";
  piece.amount_cents = amount;
  piece.first_year = first;
  piece.last_year = last;
  return piece;
}

// Spending is drawn before the year's return is applied. With growth first, the first row would
// end at 10,500,000 - 4,000,000 = 6,500,000 instead of 6,300,000.
TEST(Projection, RothOnlyGrowsWithdrawsAndDepletes) {
  PlanInput in = plain(1960, 2026);  // 66 in 2026: 30 rows to 95
  in.roth_cents = 10'000'000;
  in.spending_cents = 4'000'000;
  const Projection p = project_at_rate(in, 0.05);
  ASSERT_EQ(p.years.size(), 30U);
  const struct {
    Cents withdrawn, roth;
  } rows[] = {
      {4'000'000, 6'300'000},  // (10,000,000 - 4,000,000) x 1.05
      {4'000'000, 2'415'000},  // (6,300,000 - 4,000,000) x 1.05
      {2'415'000, 0},          // all that is left; 1,585,000 short
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const ProjectionYear& y = p.years[i];
    EXPECT_EQ(y.year, 2026 + static_cast<int>(i));
    EXPECT_EQ(y.age, 66 + static_cast<int>(i));
    EXPECT_EQ(y.spending_cents, 4'000'000);
    EXPECT_EQ(y.withdrawals_cents, rows[i].withdrawn) << i;
    EXPECT_EQ(y.roth_cents, rows[i].roth) << i;
    EXPECT_EQ(y.balance_cents, rows[i].roth) << i;
    EXPECT_EQ(y.taxes_cents, 0);
    EXPECT_EQ(y.agi_cents, 0);
  }
  EXPECT_TRUE(p.depleted);
  // The depletion year is the first one whose spending is not fully covered. 2028 still pays out
  // 2,415,000, yet it counts because 4,000,000 was wanted.
  EXPECT_EQ(p.depleted_year, 2028);
  // Whole rows are compared, so after depletion a row must still carry its year, age and wanted
  // spending while the remaining fields stay at their defaults.
  for (std::size_t i = 3; i < 30; ++i) {
    ProjectionYear expected;
    expected.year = 2026 + static_cast<int>(i);
    expected.age = 66 + static_cast<int>(i);
    expected.spending_cents = 4'000'000;
    EXPECT_EQ(p.years[i], expected) << i;
  }
  EXPECT_EQ(p.roth_cents, 0);

  // Not depleted at all with enough money; the final balances are the last row's.
  in.roth_cents = 1'000'000'000;
  // Without growth, 30 rows of 4,000,000 take 120,000,000 and leave 880,000,000.
  const Projection rich = project_at_rate(in, 0.0);
  EXPECT_FALSE(rich.depleted);
  EXPECT_EQ(rich.depleted_year, 0);
  EXPECT_EQ(rich.roth_cents, 1'000'000'000 - 30 * 4'000'000);
}

TEST(Projection, RowsAndYearCosts) {
  // Already past the horizon: one row.
  EXPECT_EQ(project_at_rate(plain(1929, 2026), 0.0).years.size(), 1U);

  PlanInput in = plain(1960, 2026);
  in.roth_cents = 100'000'000;
  in.spending_cents = 1'000'000;
  const Projection base = project_at_rate(in, 0.0);
  // A cost whose year has no row must change nothing at all, so the whole projection is compared
  // with the base and not just its spending.
  in.yearly_costs = {{5'000'000, 2000}, {7, 2200}};  // outside the years
  EXPECT_EQ(project_at_rate(in, 0.0), base);
  // Costs of the same year add up, and a negative one lowers spending: 1,000,000 + 500,000 -
  // 200,000 = 1,300,000. The next row is back at 1,000,000.
  in.yearly_costs = {{500'000, 2027}, {-200'000, 2027}};
  const Projection costs = project_at_rate(in, 0.0);
  EXPECT_EQ(costs.years[1].spending_cents, 1'300'000);
  EXPECT_EQ(costs.years[2].spending_cents, 1'000'000);
}

TEST(Projection, InputWithoutPeopleIsAFault) {
  PlanInput in = plain(1960, 2026);
  in.people.clear();
  // The death test runs the call in a child process and matches this text against its error
  // output, so rewording the engine's message breaks the test. The cast drops the nodiscard
  // result.
  EXPECT_DEATH((void)project_at_rate(in, 0.0), "at least one person");
}

class Recording final : public ReturnSource {
 public:
  // Mutable because return_of is const in the interface, yet each call has to be recorded.
  mutable std::vector<std::int32_t> asked;
  double return_of(std::int32_t index) const override {
    asked.push_back(index);
    return 0.0;
  }
};

TEST(Projection, AsksTheSourceOncePerComputedYear) {
  PlanInput in = plain(1960, 2026);
  in.roth_cents = 10'000'000;
  in.spending_cents = 4'000'000;
  const Recording source{};
  (void)project(in, source);
  // The index counts from the start year, not the calendar. The other 27 rows are filled in
  // without asking for a return.
  EXPECT_EQ(source.asked, (std::vector<std::int32_t>{0, 1, 2}));  // depleted in the third
}

// A source that projects another plan each time it is asked, on the same thread.
class Nesting final : public ReturnSource {
 public:
  // Keeps a reference, so the other plan must outlive this source.
  explicit Nesting(const PlanInput& other) : other_(other) {}
  double return_of(std::int32_t) const override {
    // A projection has at least one row, so this yields 0.03. Testing the size also makes the
    // answer depend on the inner run having finished properly.
    return project_at_rate(other_, 0.02).years.size() > 0 ? 0.03 : 0.0;
  }

 private:
  const PlanInput& other_;
};

// The two plans differ in state, filing status, number of people and ages, so any working data
// shared between the outer and inner runs would show up as a difference from the plain 3%
// projection.
TEST(Projection, AProjectionInsideAnotherLeavesItsFiguresAlone) {
  PlanInput in = plain(1965, 2026);
  in.people.push_back(person(1967));
  in.filing = FilingStatus::married_joint;
  in.state = "CA";
  in.income = {wages(9'000'000, 2026, 2030)};
  in.traditional_cents = 50'000'000;
  in.spending_cents = 7'000'000;
  PlanInput other = plain(1950, 2026);
  other.state = "NY";
  other.traditional_cents = 20'000'000;
  other.spending_cents = 3'000'000;
  EXPECT_EQ(project(in, Nesting(other)), project_at_rate(in, 0.03));
}

// The starting age depends on the birth year: 72 for 1950, 73 for 1951 and 75 for 1960. The result
// is rounded to the nearest cent, as 10,000,000 / 27.4 = 364,963.5 gives 364,964.
TEST(Projection, RequiredDistributions) {
  const struct {
    const char* name;
    int born, start;
    std::vector<double> shares;
    Cents rmd;
  } cases[] = {
      {"born 1951 at 72", 1951, 2023, {}, 0},
      {"born 1951 at 73", 1951, 2024, {}, 377'358},  // 10,000,000 / 26.5
      {"born 1950 at 72", 1950, 2022, {}, 364'964},  // / 27.4
      {"born 1960 at 74", 1960, 2034, {}, 0},
      {"born 1960 at 75", 1960, 2035, {}, 406'504},  // / 24.6
      {"past 120", 1900, 2025, {}, 5'000'000},       // 125: 120's divisor, 2.0
  };
  for (const auto& c : cases) {
    PlanInput in = plain(c.born, c.start);
    // Keeps the 125-year-old of the last case inside the horizon.
    in.horizon_age = 130;
    in.traditional_cents = 10'000'000;
    in.traditional_shares = c.shares;
    EXPECT_EQ(project_at_rate(in, 0.0).years[0].rmd_cents, c.rmd) << c.name;
  }

  // Shares: missing, zero or negative count as the first person's; a share of 0 draws nothing.
  const struct {
    std::vector<double> shares;
    Cents rmd;
  } shares[] = {{{}, 406'504}, {{0, 0}, 406'504}, {{-1, -2}, 406'504},
                {{0, 1}, 0},   {{1, 0}, 406'504}, {{0.5, 0.5}, 203'252}};
  // Each owner's part is divided by that owner's own divisor. With equal shares only the
  // 75-year-old must draw: 5,000,000 / 24.6 = 203,252. With {0, 1} the whole balance belongs to
  // the partner of 60, so nothing is due.
  for (const auto& s : shares) {
    PlanInput in = plain(1951, 2026);  // 75, and a partner of 60
    in.people.push_back(person(1966));
    in.traditional_cents = 10'000'000;
    in.traditional_shares = s.shares;
    EXPECT_EQ(project_at_rate(in, 0.0).years[0].rmd_cents, s.rmd) << s.shares.size();
  }
}

// A claim year in a later row pays only the months after the birth month: 12 - 3 = 9 for March,
// none for December. When the claim year is the plan's first row, the full year is paid, which is
// why the June birthdays in row 0 are not cut.
TEST(Projection, SocialSecurityClaims) {
  const struct {
    const char* name;
    PlanPerson who;
    int claim_age, start;
    std::size_t row;
    Cents benefit;
  } cases[] = {
      {"62 against 67: 30% less", person(1960), 62, 2022, 0, 1'400'000},
      {"70 against 67: 24% more", person(1960), 70, 2030, 0, 2'480'000},
      {"at full age", person(1960), 67, 2027, 0, 2'000'000},
      {"before the claim", person(1960), 67, 2026, 0, 0},
      {"December birthday, first year", person(1960, 12, 15), 67, 2026, 1, 0},
      {"December birthday, next year", person(1960, 12, 15), 67, 2026, 2, 2'000'000},
      {"March birthday: 9 months", person(1960, 3, 10), 67, 2026, 1, 1'500'000},
  };
  for (const auto& c : cases) {
    PlanInput in = plain(1960, c.start);
    in.people = {c.who};
    // Person index, yearly benefit at full retirement age, and claim age.
    in.claims = {{0, 2'000'000, c.claim_age}};
    EXPECT_EQ(project_at_rate(in, 0.0).years[c.row].social_security_cents, c.benefit) << c.name;
  }

  const struct {
    int born, age;
    Cents benefit;
  } rule[] = {{1960, 62, 1'400'000}, {1960, 60, 1'400'000}, {1960, 70, 2'480'000},
              {1960, 75, 2'480'000}, {1954, 62, 1'500'000}, {1957, 66, 1'933'333}};
  // Full retirement age moves with the birth year. Born in 1954 it is 66, so a claim at 62 is 48
  // months early: 36 x 5/9 % + 12 x 5/12 % = 25 % less. Born in 1957 it is 66 and a half, so a
  // claim at 66 loses 6 x 5/9 % and pays 1,933,333.
  for (const auto& r : rule) {
    EXPECT_EQ(ss::benefit_at_claim_age(2'000'000, r.born, r.age), r.benefit) << r.born << r.age;
  }
}

TEST(Projection, IncomeCoversEverythingAndKeepsSpendingFixed) {
  const SpendingRule rules[] = {
      {FixedSpending{}}, {PercentSpending{0.04, 0, 0}}, {VpwSpending{}}, {GuardrailsSpending{}}};
  // With earned income in the year, the spending rule must not act. The 4% rule would otherwise
  // cut spending to 2,000,000, so a leak is visible.
  for (const SpendingRule& rule : rules) {
    PlanInput in = plain(1986, 2026);
    in.income = {wages(10'000'000, 2026, 2040)};
    in.spending_cents = 3'000'000;
    in.roth_cents = 50'000'000;
    in.spending_rule = rule;
    const ProjectionYear y = project_at_rate(in, 0.0).years[0];
    EXPECT_EQ(y.spending_cents, 3'000'000) << spending_rule_text(rule.kind());
    EXPECT_EQ(y.withdrawals_cents, 0);
    EXPECT_EQ(y.earned_cents, 10'000'000);
    // The surplus lands in the taxable account.
    EXPECT_EQ(y.taxable_cents, 10'000'000 - 3'000'000 - y.taxes_cents);
    // Total taxes include payroll tax, income_tax_cents does not: 7.65% of 10,000,000 is 765,000.
    EXPECT_EQ(y.income_tax_cents, y.taxes_cents - 765'000);  // payroll: 6.2% + 1.45%
    EXPECT_GT(y.income_tax_cents, 0);
  }

  // Without earned income the rules act on the balances.
  PlanInput in = plain(1960, 2026);
  in.roth_cents = 50'000'000;
  in.spending_cents = 3'000'000;
  // 4% of 50,000,000 is 2,000,000, below the planned 3,000,000. The zeros set no limit, whereas
  // 2,500,000 in the second field below works as a floor.
  in.spending_rule = {PercentSpending{0.04, 0, 0}};
  EXPECT_EQ(project_at_rate(in, 0.0).years[0].spending_cents, 2'000'000);
  in.spending_rule = {PercentSpending{0.04, 2'500'000, 0}};
  EXPECT_EQ(project_at_rate(in, 0.0).years[0].spending_cents, 2'500'000);
}

TEST(Projection, HoldsPenaltyAndBlendedOrder) {
  // Only traditional money at 55: held until 60, the first year is not covered.
  PlanInput in = plain(1971, 2026);
  in.traditional_cents = 10'000'000;
  in.spending_cents = 1'000'000;
  in.holds.traditional_until_age = 60;
  const Projection held = project_at_rate(in, 0.0);
  // Depleted means that a year's spending was not covered, not that the money is gone: the held
  // balance is still whole at the end.
  EXPECT_TRUE(held.depleted);
  EXPECT_EQ(held.depleted_year, 2026);
  EXPECT_EQ(held.traditional_cents, 10'000'000);
  // Unheld, the withdrawal pays the spending, its tax and the 10% early penalty.
  in.holds = {};
  const ProjectionYear y = project_at_rate(in, 0.0).years[0];
  // The withdrawal is itself taxed, so it must cover a tax that depends on its own size; the match
  // is allowed to be 100 cents off. With the penalty alone, 1,111,111 would be drawn to pay
  // 1,000,000 and 111,111.
  EXPECT_LE(std::llabs(y.withdrawals_cents - 1'000'000 - y.taxes_cents), 100);
  EXPECT_GE(y.taxes_cents, y.withdrawals_cents / 10);
  // Money from the traditional account is income in full, and this plan has no other.
  EXPECT_EQ(y.agi_cents, y.withdrawals_cents);

  // Blended: a third from each, rounded down; the two cents left come from taxable.
  PlanInput blend = plain(1956, 2026);  // 70: no penalty, no distribution yet
  blend.taxable_cents = 100'000;
  blend.traditional_cents = 100'000;
  blend.roth_cents = 100'000;
  // Without a gain, selling from the taxable account adds no income, so no tax disturbs the exact
  // split.
  blend.taxable_gain_share = 0.0;
  blend.spending_cents = 100'001;
  blend.withdrawal_order = WithdrawalOrder::blended;
  const ProjectionYear b = project_at_rate(blend, 0.0).years[0];
  EXPECT_EQ(b.withdrawals_cents, 100'001);
  // 100,001 / 3 is 33,333 with 2 left over, so taxable gives 33,335 and the other two 33,333 each.
  EXPECT_EQ(b.taxable_cents, 66'665);
  EXPECT_EQ(b.traditional_cents, 66'667);
  EXPECT_EQ(b.roth_cents, 66'667);
}

TEST(Projection, Survivor) {
  // A death before the start year: spending cut and the gain share halved in the first row.
  PlanInput in = plain(1960, 2026);
  in.people.push_back(person(1962));
  in.filing = FilingStatus::married_joint;
  in.roth_cents = 100'000'000;
  in.spending_cents = 4'000'000;
  // The index of the person who dies and the year of death.
  in.survivor = SurvivorPlan{1, 2020};
  const Projection early = project_at_rate(in, 0.0);
  // The survivor spends 70%: 4,000,000 x 0.7 = 2,800,000. The second row must not be cut again to
  // 1,960,000.
  EXPECT_EQ(early.years[0].spending_cents, 2'800'000);
  EXPECT_EQ(early.years[1].spending_cents, 2'800'000);  // once only
  EXPECT_DOUBLE_EQ(early.years[0].taxable_gain_share, 0.15);

  // The first person dies: holds follow the partner (56), the rows' age stays the first's.
  PlanInput first;
  first.start_year = 2026;
  first.state = "TX";
  first.people = {person(1950), person(1970)};
  first.filing = FilingStatus::married_joint;
  first.traditional_cents = 50'000'000;
  first.spending_cents = 1'000'000;
  first.holds.traditional_until_age = 60;
  const Projection alive = project_at_rate(first, 0.0);
  EXPECT_FALSE(alive.depleted);  // the first person, 76, may draw
  first.survivor = SurvivorPlan{0, 2020};
  const Projection after = project_at_rate(first, 0.0);
  EXPECT_TRUE(after.depleted);
  EXPECT_EQ(after.depleted_year, 2026);
  // The partner is 56 in 2026 and 95 in 2065, which makes 40 rows.
  EXPECT_EQ(after.years.size(), 40U);  // to the partner's 95
  EXPECT_EQ(after.years[0].age, 76);
  EXPECT_EQ(after.years[0].rmd_cents, 0);  // the partner owns the balance now

  // The partner's own benefit is raised to the survivor benefit after the death.
  PlanInput couple = plain(1960, 2027);
  couple.people.push_back(person(1960));
  couple.filing = FilingStatus::married_joint;
  couple.roth_cents = 100'000'000;
  couple.claims = {{0, 1'000'000, 67}, {1, 2'000'000, 67}};
  couple.survivor = SurvivorPlan{1, 2030};
  const Projection widowed = project_at_rate(couple, 0.0);
  // Both benefits are still paid in the year of death; the switch to the survivor benefit comes in
  // the row after it.
  EXPECT_EQ(widowed.years[3].social_security_cents, 3'000'000);  // 2030: both alive
  EXPECT_EQ(widowed.years[4].social_security_cents, 2'000'000);  // 1,000,000 + the difference
  EXPECT_EQ(widowed.years[3].spending_cents, 1'500'000);         // final expenses
}

TEST(Projection, Medicare) {
  // Lasts beyond the first row, but only that row is checked: its own income already sets the
  // premium tier, with no earlier row to look back on.
  IncomePiece pension = wages(20'000'000, 2026, 2030);
  pension.non_wage = true;
  pension.pension = true;
  const struct {
    const char* name;
    FilingStatus filing;
    int people;
    Cents pension;
    Cents premium;
  } cases[] = {
      {"tier 0", FilingStatus::single, 1, 0, 290'268},
      {"tier 3", FilingStatus::single, 1, 20'000'000, (52'750 + 6'040) * 12 + 46'788},
      {"joint threshold", FilingStatus::married_joint, 2, 20'000'000, 2 * 290'268},
      {"separate, between", FilingStatus::married_separate, 1, 20'000'000,
       (64'920 + 8'330) * 12 + 46'788},
  };
  // The same pension reaches a surcharge tier for one filer but stays under the joint threshold,
  // where each of the two people pays the base premium. Both are over 65.
  for (const auto& c : cases) {
    PlanInput in = plain(1956, 2026);
    if (c.people == 2) in.people.push_back(person(1958));
    in.filing = c.filing;
    in.medicare = true;
    in.roth_cents = 100'000'000;
    if (c.pension > 0) in.income = {pension};
    EXPECT_EQ(project_at_rate(in, 0.0).years[0].medicare_cents, c.premium) << c.name;
  }
  // At 56 nobody is eligible yet, so switching Medicare on costs nothing.
  PlanInput young = plain(1970, 2026);
  young.medicare = true;
  EXPECT_EQ(project_at_rate(young, 0.0).years[0].medicare_cents, 0);
}

TEST(Projection, Conversions) {
  PlanInput in = plain(1966, 2026);  // 60: no distribution, no penalty
  in.traditional_cents = 20'000'000;
  // Spending and the tax on the conversion come out of cash, which adds no income, so the
  // conversion is the only income in the year.
  in.cash_cents = 100'000'000;  // pays the spending: nothing is held back
  in.spending_cents = 1'000'000;
  in.conversion = ConversionPlan{ConversionKind::bracket, 0, 0.37, 2026, 2026};
  // A target at the top rate converts everything.
  ProjectionYear y = project_at_rate(in, 0.0).years[0];
  EXPECT_EQ(y.conversion_cents, 20'000'000);
  EXPECT_EQ(y.roth_cents, 20'000'000);
  EXPECT_EQ(y.traditional_cents, 0);

  // Filling the 12% bracket: taxable income ends within 100 cents below the 22% edge.
  in.conversion->target_rate = 0.12;
  y = project_at_rate(in, 0.0).years[0];
  const tax::FederalTaxYear federal = tax::FederalTaxYear::built_in();
  Cents edge = 0;
  // The edge is the lower bound of the first bracket taxed above the target. The small margin
  // keeps the 12% bracket itself from matching through floating-point error.
  for (const auto& [lower, rate] : federal.brackets_for(FilingStatus::single)) {
    if (rate > 0.12 + 1e-9) {
      edge = lower;
      break;
    }
  }
  const Cents deduction = tax::by_filing(federal.standard_deduction, FilingStatus::single);
  // Brackets apply after the standard deduction, so the conversion may exceed the edge by exactly
  // that deduction.
  const Cents taxable = y.conversion_cents - deduction;
  EXPECT_LE(taxable, edge);
  EXPECT_GT(taxable, edge - 101);
  EXPECT_EQ(y.agi_cents, y.conversion_cents);
  EXPECT_DOUBLE_EQ(y.marginal_rate, 0.12);

  // A fixed amount, and none outside its years.
  in.conversion = ConversionPlan{ConversionKind::amount, 3'000'000, 0.0, 2027, 2027};
  const Projection p = project_at_rate(in, 0.0);
  EXPECT_EQ(p.years[0].conversion_cents, 0);
  EXPECT_EQ(p.years[1].conversion_cents, 3'000'000);
  EXPECT_EQ(p.years[2].conversion_cents, 0);

  // Up to the first surcharge threshold.
  in.conversion = ConversionPlan{ConversionKind::irmaa, 0, 0.0, 2026, 2026};
  y = project_at_rate(in, 0.0).years[0];
  // The surcharge threshold is compared with income before the deduction, so here the conversion
  // itself must stop at 10,900,000, at most 100 cents short.
  EXPECT_LE(y.conversion_cents, 10'900'000);
  EXPECT_GT(y.conversion_cents, 10'900'000 - 101);
}

}  // namespace
}  // namespace fin_plan::projection
