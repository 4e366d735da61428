/*
 * Checks the state-tax rule records by running hand-computed tables of cases through their public
 * operations and comparing cents exactly. Each table test builds a few rule records, then the
 * year's figures, and loops over rows that pair a rule with a filing status and an expected
 * amount. Rows hold the rules by reference and the inputs by value, so the rules must be declared
 * before the table and a changed copy of an input leaves earlier rows alone. Many rows sit in
 * pairs, at a bound and one cent past it, to pin which side each bound belongs to.
 */
#include "fin_plan/tax/state_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace fin_plan::tax::state {
namespace {

using enum FilingStatus;

// The age 0 entry stands third, so the lookup cannot rely on sorted caps. Age 64 must skip both 65
// entries and take 2000000, and age 65 must take 2500000, the later of the two.
TEST(StateSelection, AgeCapAndIncomeStep) {
  const std::vector<AgeCap> caps{{55, 2000000}, {65, 2400000}, {0, 1}, {65, 2500000}};
  const struct {
    std::int32_t age;
    Cents cap;  // -1: no entry
  } ages[] = {{-1, -1},      {0, 1},        {54, 1},       {55, 2000000},
              {64, 2000000}, {65, 2500000}, {300, 2500000}};
  // A null entry is mapped to -1 before the comparison, so a wrong null shows up as a failed row
  // and not as a crash.
  for (const auto& c : ages) {
    const AgeCap* entry = matching_age_cap(caps, c.age);
    EXPECT_EQ(entry ? entry->cap : -1, c.cap) << c.age;
  }
  // The returned pointer would point into the temporary vector, which dies at the end of this
  // statement, so it may be compared here but not kept.
  EXPECT_EQ(matching_age_cap(std::vector<AgeCap>{{55, 1}}, 54), nullptr);

  // Written out of order: searched as written, the first whose end is not below the income.
  const std::vector<IncomeStep> steps{{200, 0.1, 0.2, 0.3}, {100, 0.4, 0.5, 0.6}};
  // A search for the tightest band would answer 100 for an income of 50. The second step can never
  // be reached here, because any income up to 100 also fits the first.
  EXPECT_EQ(matching_income_step(steps, 50)->to, 200);
  EXPECT_EQ(matching_income_step(steps, 200)->to, 200);
  EXPECT_EQ(matching_income_step(steps, 201), nullptr);
  EXPECT_EQ(matching_income_step({}, 0), nullptr);
  const IncomeStep& step = steps.front();
  EXPECT_EQ(step.share(single), 0.1);
  EXPECT_EQ(step.share(head_of_household), 0.1);
  EXPECT_EQ(step.share(married_joint), 0.2);
  EXPECT_EQ(step.share(married_separate), 0.3);
}

// The year's figures, with the lists held here.
struct Year {
  std::vector<std::int32_t> ages;
  std::vector<std::int32_t> birth_years;
  // The two spans inside stay unset here; view() fills them, so tests change the vectors above and
  // never the spans.
  RetirementYear figures;

  // The spans are bound on each call and not stored, so a copied Year with changed ages points at
  // its own vectors. The result is usable only while this Year lives and its vectors are not
  // resized.
  RetirementYear view() const {
    RetirementYear out = figures;
    out.ages = ages;
    out.birth_years = birth_years;
    return out;
  }
};

// AGI starts equal to the income less Social Security, which is a year with no taxable benefits.
// Cases that need the two apart, or need birth years or distributions, set them afterwards.
Year year(std::vector<std::int32_t> ages, Cents pension, Cents income_less_ss) {
  Year y;
  y.ages = std::move(ages);
  y.figures.pension = pension;
  y.figures.income_less_ss = income_less_ss;
  y.figures.agi = income_less_ss;
  return y;
}

TEST(RetirementExclusion, TheStatesCases) {
  // The share multiplies the pension, not the cap: at 11000000 the joint share 0.5 of 8000000
  // gives 4000000, where half the cap would give 5000000. One spouse of 62 or more is enough for
  // the couple.
  RetirementExclusion nj;
  nj.household = HouseholdCap{
      62,      7500000,  10000000,
      5000000, 10000000, {{12500000, 0.375, 0.5, 0.25}, {15000000, 0.1875, 0.25, 0.125}},
      false,   0,        0};

  // The base is min(1000000, 600000) = 600000. Income of 2700000 is 200000 past the start, and
  // each cent over removes a cent, which leaves 400000.
  RetirementExclusion mo;
  mo.caps = {{0, 600000}};
  mo.phaseout = ExclusionPhaseout{2500000, 3200000, 1, true};
  mo.public_pension_cap = 4763300;
  mo.public_less_ss_subtracted = true;

  // The benefits shrink the room first: 4821600 - 2000000 = 2821600. The fade then reads the AGI,
  // 17500000, which is halfway through the width, so 1410800 stays. Fading on the income less
  // Social Security, 15500000, would keep 0.7 instead.
  RetirementExclusion me;
  me.caps = {{55, 4821600}};
  me.less_social_security = true;
  me.phaseout = ExclusionPhaseout{12500000, 25000000, 10000000, false};
  Year me_year = year({60}, 6000000, 15500000);
  me_year.figures.agi = 17500000;
  me_year.figures.gross_ss = 2000000;

  // The 1000000 of distributions must not count, so the result is 3000000 and not 4000000. Only
  // the AGI differs in ri_over, which proves that the limit reads the AGI and includes its own
  // bound.
  RetirementExclusion ri;
  ri.household =
      HouseholdCap{67, 5000000, 10000000, 5000000, 10000000000000, {}, true, 10700000, 13375000};
  Year ri_year = year({67}, 3000000, 10700000);
  ri_year.figures.distributions = 1000000;
  Year ri_over = ri_year;
  ri_over.figures.agi = 10700001;

  // For birth year 1945 the public 2000000 is exempt in full and leaves the capped pool, which
  // holds 4000000 of other pension plus 1000000 of distributions. With birth year 0 the whole
  // 7000000 falls under the cap, giving 6589700.
  RetirementExclusion mi;
  mi.household = HouseholdCap{60, 6589700, 13179400, 6589700, 10000000000000, {}, false, 0, 0};
  mi.public_pension_full_born_before = 1946;
  Year mi_1945 = year({81}, 6000000, 7000000);
  mi_1945.birth_years = {1945};
  mi_1945.figures.public_pension = 2000000;
  mi_1945.figures.distributions = 1000000;
  Year mi_unknown = mi_1945;
  mi_unknown.birth_years = {0};

  RetirementExclusion narrow;  // a proportional fade-out of width 0
  narrow.caps = {{0, 500000}};
  narrow.phaseout = ExclusionPhaseout{1000000, 1000000, 0, false};
  RetirementExclusion narrow_one = narrow;
  narrow_one.phaseout->width = 1;

  // Ages 66 and 56 bring 2400000 and 2000000 of room. The pension of 5000000 is larger than what
  // remains after both reductions, so the room decides the result.
  RetirementExclusion co;
  co.caps = {{55, 2000000}, {65, 2400000}};
  co.less_ss_subtracted = true;
  Year co_year = year({66, 56}, 5000000, 0);
  co_year.figures.ss_subtracted = 1000000;
  co_year.figures.military_for_caps = 400000;

  RetirementExclusion ia;
  ia.pension_full = true;
  ia.distributions_full = true;
  ia.min_age = 55;
  Year ia_year = year({55}, 1000000, 0);
  ia_year.figures.distributions = 500000;
  Year ia_young = ia_year;
  ia_young.ages = {54};

  RetirementExclusion pa = ia;  // pensions at any age, distributions from the age
  pa.pension_any_age = true;
  pa.min_age = 60;

  RetirementExclusion nobody;  // no person: no age test passes, the public cap counts once
  nobody.distributions_full = true;
  nobody.caps = {{0, 100}};
  nobody.public_pension_cap = 300;
  Year empty = year({}, 1000, 0);
  empty.figures.public_pension = 1000;
  empty.figures.distributions = 1000;

  // Two people lift the public cap to 400000 of the 900000. Only the other 100000 of the pension
  // is left for the ordinary caps, although their room is 200000.
  RetirementExclusion public_cap;  // public pensions leave the capped room alone
  public_cap.caps = {{0, 100000}};
  public_cap.public_pension_cap = 200000;
  Year two = year({70, 68}, 1000000, 0);
  two.figures.public_pension = 900000;

  const struct {
    const char* name;
    const RetirementExclusion& rule;
    FilingStatus status;
    // Held by value, so the spans that view() returns in the loop point into the row itself.
    Year year;
    Cents exclusion;
  } cases[] = {
      {"NJ all of it up to full_to", nj, married_joint, year({63, 60}, 8000000, 10000000), 8000000},
      {"NJ half at 110,000", nj, married_joint, year({63, 60}, 8000000, 11000000), 4000000},
      {"NJ a quarter at 150,000", nj, married_joint, year({63, 60}, 8000000, 15000000), 2000000},
      {"NJ nothing a cent above", nj, married_joint, year({63, 60}, 8000000, 15000001), 0},
      {"NJ nobody of age", nj, married_joint, year({61, 60}, 8000000, 10000000), 0},
      {"MO faded dollar for dollar", mo, single, year({66}, 1000000, 2700000), 400000},
      {"ME room less benefits, faded to half", me, single, me_year, 1410800},
      {"RI at the AGI limit, pensions only", ri, single, ri_year, 3000000},
      {"RI a cent above the limit", ri, single, ri_over, 0},
      {"MI born 1945: public pension in full", mi, single, mi_1945, 5000000 + 2000000},
      {"MI birth year 0 never counts", mi, single, mi_unknown, 6589700},
      {"width 0 at the start", narrow, single, year({40}, 500000, 1000000), 500000},
      {"width 0 a cent above", narrow, single, year({40}, 500000, 1000001), 0},
      {"width 1 a cent above", narrow_one, single, year({40}, 500000, 1000001), 0},
      {"CO caps less subtracted benefits and military pay", co, married_joint, co_year,
       4400000 - 1000000 - 400000},
      {"IA of age: pensions and distributions", ia, single, ia_year, 1500000},
      {"IA too young", ia, single, ia_young, 0},
      {"PA pensions at any age", pa, single, ia_young, 1000000},
      {"nobody in the year", nobody, single, empty, 300},
      {"public pension capped per person", public_cap, married_joint, two, 100000 + 400000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.year_exclusion(c.status, c.year.view()), c.exclusion) << c.name;
  }
  // The fade-out touches the base exclusion only.
  EXPECT_EQ(mo.base_exclusion(year({66}, 1000000, 2700000).view()), 600000);
  EXPECT_EQ(RetirementExclusion{}.year_exclusion(single, year({70}, 1000000, 0).view()), 0);
}

TEST(FederalTaxDeduction, SharesAndLimits) {
  // The thresholds lie one cent past the round figures because a row applies from its threshold
  // on: 2500000 still takes 0.35. A military deduction of 600000 moves 3000000 down to 2400000 and
  // so back to 0.35, 70000 of 200000.
  const FederalTaxDeduction mo{
      {{0, 0.35}, {2500001, 0.25}, {5000001, 0.15}, {10000001, 0.05}, {12500001, 0.0}},
      {{0, 500000}},
      {{0, 1000000}},
      false};
  // Without shares the whole tax counts, and the limit row alone bounds it. At 13100000 the single
  // limit is 510000, so a tax of 300000 passes uncut.
  FederalTaxDeduction oregon;
  oregon.limits_single = {{0, 850000},        {12500000, 680000}, {13000000, 510000},
                          {13500000, 340000}, {14000000, 170000}, {14500000, 0}};
  oregon.limits_joint = {{0, 850000},        {25000000, 680000}, {26000000, 510000},
                         {27000000, 340000}, {28000000, 170000}, {29000000, 0}};
  oregon.head_uses_joint = true;
  // An income below the first threshold has no row, and that means the full tax, neither half of
  // it nor zero.
  const FederalTaxDeduction above{{{1000000, 0.5}}, {}, {}, false};
  const FederalTaxDeduction whole{};

  const struct {
    const char* name;
    const FederalTaxDeduction& rule;
    FilingStatus status;
    Cents agi, military, federal_tax, deduction;
  } cases[] = {
      {"MO share 0.25", mo, single, 3000000, 0, 200000, 50000},
      {"MO share 0.35 at exactly 25,000", mo, single, 2500000, 0, 200000, 70000},
      {"MO the military deduction lowers the share income", mo, single, 3000000, 600000, 200000,
       70000},
      {"MO capped by the single limit", mo, single, 3000000, 0, 4000000, 500000},
      {"MO joint limit", mo, married_joint, 3000000, 0, 8000000, 1000000},
      {"MO nothing above 125,000", mo, single, 20000000, 0, 4000000, 0},
      {"OR head of household takes the joint limits", oregon, head_of_household, 20000000, 0,
       5000000, 850000},
      {"OR single at exactly 145,000", oregon, single, 14500000, 0, 5000000, 0},
      {"OR single at 131,000", oregon, single, 13100000, 0, 300000, 300000},
      {"a first threshold above the income deducts the whole tax", above, single, 500000, 0, 100000,
       100000},
      {"{} deducts the whole tax", whole, married_separate, 100, 0, 123456, 123456},
      {"a negative federal tax deducts nothing", whole, single, 100, 0, -5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.year_deduction(c.status, c.agi, c.military, c.federal_tax), c.deduction)
        << c.name;
  }
}

TEST(SocialSecurityRule, TheStatesCases) {
  // Benefits are split evenly per person: 4000000 makes 2000000 each. Age 70 is past full_age, 64
  // is covered by the cap, and 50 has neither, so that half is taxed even under the AGI limit.
  SocialSecurityRule co;
  co.exempt_agi_single = 7500000;
  co.exempt_agi_joint = 9500000;
  co.full_age = 65;
  co.caps = {{55, 2000000}};
  // A cent past the limit counts as a full step of 400000, a tenth of the width, so a tenth of the
  // benefits is taxed. The next rule has no step and phases in evenly.
  SocialSecurityRule mn;
  mn.exempt_agi_single = 8641000;
  mn.exempt_agi_joint = 11078000;
  mn.phaseout_width = 4000000;
  mn.phaseout_step = 400000;
  SocialSecurityRule vt;
  vt.exempt_agi_single = 5500000;
  vt.exempt_agi_joint = 7000000;
  vt.phaseout_width = 1000000;
  // One of two people is old enough, so half of 1000001 is taxed and the odd cent is not. An empty
  // household under the limit is taxed on nothing here, while under co it is taxed on everything.
  SocialSecurityRule ri;
  ri.exempt_agi_single = 10700000;
  ri.exempt_agi_joint = 13375000;
  ri.exempt_min_age = 67;
  SocialSecurityRule nm;
  nm.exempt_agi_single = 10000000;
  nm.exempt_agi_joint = 15000000;
  nm.exempt_agi_head = 15000000;
  // A credit rate switches off the exemption: AGI 100 is far under the limit, yet all benefits
  // stay taxable.
  SocialSecurityRule ut;
  ut.exempt_agi_single = 5400000;
  ut.credit_rate = 0.045;
  // Both reductions add up: 1000000 - 300000 - 100000 = 600000. Only the person of 61 matches the
  // cap entry; the one of 50 brings nothing.
  SocialSecurityRule deduction;
  deduction.deduction_single = 300000;
  deduction.deduction_joint = 3000000;
  deduction.caps = {{60, 100000}};
  const SocialSecurityRule none{};

  const struct {
    const char* name;
    const SocialSecurityRule& rule;
    FilingStatus status;
    Cents agi, benefits;
    std::vector<std::int32_t> ages;
    Cents taxable;
  } cases[] = {
      {"CO 64 capped, 70 left out", co, married_joint, 10000000, 4000000, {64, 70}, 0},
      {"CO 50 has no entry", co, married_joint, 10000000, 4000000, {50, 70}, 2000000},
      {"CO 50 under the limit too", co, married_joint, 9000000, 4000000, {50, 70}, 2000000},
      {"CO 64 under the limit adds nothing", co, married_joint, 9000000, 4000000, {64, 60}, 0},
      {"CO above the cap", co, single, 9000000, 6000000, {60}, 4000000},
      {"CO with nobody", co, single, 9000000, 6000000, {}, 6000000},
      {"MN at the limit", mn, single, 8641000, 1000000, {70}, 0},
      {"MN a cent above: one whole step", mn, single, 8641001, 1000000, {70}, 100000},
      {"MN at the limit plus the width", mn, single, 12641000, 1000000, {70}, 1000000},
      {"VT half way", vt, single, 6000000, 1000000, {70}, 500000},
      {"RI under the limit, one of two old enough",
       ri,
       married_joint,
       13375000,
       1000001,
       {70, 60},
       500000},
      {"RI under the limit with nobody", ri, single, 100, 1000000, {}, 0},
      {"RI above the limit", ri, single, 10700001, 1000000, {70, 60}, 1000000},
      {"NM head of household has its own limit", nm, head_of_household, 12000000, 1000000, {70}, 0},
      {"NM single above its limit", nm, single, 12000000, 1000000, {70}, 1000000},
      {"UT keeps the benefits for its credit", ut, single, 100, 1000000, {70}, 1000000},
      {"deductions and caps above the limit", deduction, single, 100, 1000000, {61, 50}, 600000},
      {"a joint deduction larger than the benefits",
       deduction,
       married_joint,
       100,
       1000000,
       {61},
       0},
      {"{} taxes the whole", none, single, 100, 1000000, {70}, 1000000},
      {"negative benefits count 0", none, single, 100, -5, {70}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.taxable(c.status, c.agi, c.benefits, c.ages), c.taxable) << c.name;
  }
}

// Ages and pay are matched by position. Earned income stays empty unless a case sets it, and the
// pension is given separately because it bounds the total.
StateTaxInput military_input(std::vector<std::int32_t> ages, std::vector<Cents> pay,
                             Cents pension) {
  StateTaxInput input;
  input.ages = std::move(ages);
  input.military_pay = std::move(pay);
  input.pension = pension;
  return input;
}

TEST(MilitaryRetirement, TheStatesCases) {
  const MilitaryRetirement all{};
  // The extra must be exceeded, not just reached: earning 1750000 keeps the cap at 1750000, and
  // one cent more doubles it to 3500000. Pay and pension are set high enough not to interfere.
  MilitaryRetirement ga;
  ga.max_age = 61;
  ga.per_person_cap = 1750000;
  ga.earned_extra = 1750000;
  StateTaxInput ga_earned = military_input({60}, {5000000}, 9000000);
  ga_earned.earned = {1750000};
  StateTaxInput ga_more = ga_earned;
  ga_more.earned = {1750001};
  MilitaryRetirement md;
  md.age_caps = {{0, 1250000}, {55, 2000000}};
  // The remaining share is rounded before it is applied. At 13333333 it is 1 - 833333 / 5000000,
  // about 0.8333, which becomes 0.83 and gives 830000 instead of 833333.
  MilitaryRetirement vt;
  vt.phaseout = ExclusionPhaseout{12500000, 12500000, 5000000, false};
  // This minimum age also serves the row with two payments and one age: the second person counts
  // as age 0, fails the test, and only the first 100 is left out.
  MilitaryRetirement id;
  id.min_age = 62;
  id.cap_single = 4821600;
  id.cap_joint = 7232400;
  id.less_social_security = true;
  StateTaxInput id_input = military_input({65}, {6000000}, 9000000);
  id_input.ss_benefits = 1000000;
  MilitaryRetirement narrow;
  narrow.phaseout = ExclusionPhaseout{1000, 1000, 0, false};

  const struct {
    const char* name;
    const MilitaryRetirement& rule;
    FilingStatus status;
    Cents agi;
    StateTaxInput input;
    Cents excluded;
  } cases[] = {
      {"{} bounded by the pension", all, single, 0, military_input({50}, {3000000}, 2000000),
       2000000},
      {"{} every person", all, married_joint, 0, military_input({50, 40}, {100, 200}, 1000), 300},
      {"GA earned exactly the extra", ga, single, 0, ga_earned, 1750000},
      {"GA earned a cent more", ga, single, 0, ga_more, 3500000},
      {"GA above the upper age", ga, single, 0, military_input({62}, {5000000}, 9000000), 0},
      {"MD aged 54", md, single, 0, military_input({54}, {3000000}, 9000000), 1250000},
      {"MD aged 55", md, single, 0, military_input({55}, {3000000}, 9000000), 2000000},
      {"VT a share of 0.50", vt, single, 15000000, military_input({60}, {1000000}, 9000000),
       500000},
      {"VT nothing from 17,500,000", vt, single, 17500000, military_input({60}, {1000000}, 9000000),
       0},
      {"VT share rounded to two decimals", vt, married_joint, 13333333,
       military_input({60}, {1000000}, 9000000), 830000},
      {"ID cap cut by the benefits", id, single, 0, id_input, 4821600 - 1000000},
      {"a missing age counts 0", id, single, 0, military_input({65}, {100, 200}, 9000), 100},
      {"width 0 a cent above the start", narrow, single, 1001, military_input({60}, {1000}, 9000),
       0},
      {"negative pay counts 0", all, single, 0, military_input({60}, {-50, 70}, 9000), 70},
  };
  // The whole StateTaxInput goes in, so a row can vary pay, earnings, benefits or pension without
  // another column.
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.excluded(c.status, c.agi, c.input), c.excluded) << c.name;
  }
}

}  // namespace
}  // namespace fin_plan::tax::state
