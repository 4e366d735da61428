/*
 * Pins the built-in state tax table to literal expected records and then runs the calculation on
 * chosen incomes. The record tests walk the loaded states and compare them with maps and sets
 * keyed by state code, so a rule that appears in an unlisted state fails just as a wrong value
 * does. The last test goes through state_tax and ties those records to tax figures in cents. All
 * tests read one shared table and change nothing, so their order does not matter. A change to the
 * data usually has to be repeated here, sometimes in more than one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/state_schedule.h"

// The built-in 2026 state data: what the rule tables fix state by state, and figures computed
// by hand from the entries' own schedules.
namespace fin_plan::tax::state {
namespace {

using enum FilingStatus;
using Kind = StateTaxKind;

// Returns a reference to the shared table, so the loops below can hold references into it without
// copying or lifetime concerns.
const StateTaxYear& data() {
  return StateTaxYear::built_in();
}

// An unknown code records a failure and yields an empty entry, so the calling test goes on and
// reports its other mismatches. The fallback is static because the function returns a reference,
// which must outlive the call.
const StateRules& rules(const char* code) {
  const StateRules* found = data().get(code);
  EXPECT_NE(found, nullptr) << code;
  static const StateRules none;
  return found ? *found : none;
}

TEST(State2026, CodesNamesKindsAndFlags) {
  // The shared copy is the same object every time and holds what a fresh read gives.
  EXPECT_EQ(&StateTaxYear::built_in(), &StateTaxYear::built_in());
  // The parse result is asserted before it is dereferenced, and a failed parse prints its own
  // error text.
  const auto fresh = StateTaxYear::from_json(data::state_2026());
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(*fresh, data());
  EXPECT_EQ(data().year, 2026);
  EXPECT_FALSE(data().source.empty());

  // The map lists 51 codes, the fifty states and the District of Columbia. States without an
  // income tax are listed as well, with Kind::none, so they must have an entry in the table
  // instead of being left out.
  const std::map<std::string, std::pair<std::string, Kind>> expected{
      {"AK", {"Alaska", Kind::none}},
      {"AL", {"Alabama", Kind::progressive}},
      {"AR", {"Arkansas", Kind::progressive}},
      {"AZ", {"Arizona", Kind::flat}},
      {"CA", {"California", Kind::progressive}},
      {"CO", {"Colorado", Kind::flat}},
      {"CT", {"Connecticut", Kind::progressive}},
      {"DC", {"District of Columbia", Kind::progressive}},
      {"DE", {"Delaware", Kind::progressive}},
      {"FL", {"Florida", Kind::none}},
      {"GA", {"Georgia", Kind::flat}},
      {"HI", {"Hawaii", Kind::progressive}},
      {"IA", {"Iowa", Kind::flat}},
      {"ID", {"Idaho", Kind::flat}},
      {"IL", {"Illinois", Kind::flat}},
      {"IN", {"Indiana", Kind::flat}},
      {"KS", {"Kansas", Kind::progressive}},
      {"KY", {"Kentucky", Kind::flat}},
      {"LA", {"Louisiana", Kind::flat}},
      {"MA", {"Massachusetts", Kind::progressive}},
      {"MD", {"Maryland", Kind::progressive}},
      {"ME", {"Maine", Kind::progressive}},
      {"MI", {"Michigan", Kind::flat}},
      {"MN", {"Minnesota", Kind::progressive}},
      {"MO", {"Missouri", Kind::progressive}},
      {"MS", {"Mississippi", Kind::flat}},
      {"MT", {"Montana", Kind::progressive}},
      {"NC", {"North Carolina", Kind::flat}},
      {"ND", {"North Dakota", Kind::progressive}},
      {"NE", {"Nebraska", Kind::progressive}},
      {"NH", {"New Hampshire", Kind::none}},
      {"NJ", {"New Jersey", Kind::progressive}},
      {"NM", {"New Mexico", Kind::progressive}},
      {"NV", {"Nevada", Kind::none}},
      {"NY", {"New York", Kind::progressive}},
      {"OH", {"Ohio", Kind::progressive}},
      {"OK", {"Oklahoma", Kind::progressive}},
      {"OR", {"Oregon", Kind::progressive}},
      {"PA", {"Pennsylvania", Kind::flat}},
      {"RI", {"Rhode Island", Kind::progressive}},
      {"SC", {"South Carolina", Kind::progressive}},
      {"SD", {"South Dakota", Kind::none}},
      {"TN", {"Tennessee", Kind::none}},
      {"TX", {"Texas", Kind::none}},
      {"UT", {"Utah", Kind::flat}},
      {"VA", {"Virginia", Kind::progressive}},
      {"VT", {"Vermont", Kind::progressive}},
      {"WA", {"Washington", Kind::none}},
      {"WI", {"Wisconsin", Kind::progressive}},
      {"WV", {"West Virginia", Kind::progressive}},
      {"WY", {"Wyoming", Kind::none}},
  };
  ASSERT_EQ(data().states.size(), expected.size());
  const std::set<std::string> approximate{"AR", "MD", "MN", "NY", "VT"};
  // Inside this loop rules names the current entry and hides the helper function of the same name.
  // Calls such as rules("CA") work only outside the loop.
  for (const auto& [code, rules] : data().states) {
    SCOPED_TRACE(code);
    // Asserted and not merely expected, because at() below throws for a code that is not in the
    // map.
    ASSERT_EQ(expected.count(code), 1u);
    EXPECT_EQ(rules.name, expected.at(code).first);
    EXPECT_EQ(rules.kind, expected.at(code).second);
    // Comparing the flag with set membership checks both directions: a listed state must have it
    // and an unlisted one must not. The same pattern serves for most of the yes-or-no rules in
    // these tests.
    EXPECT_EQ(rules.approximate, approximate.count(code) == 1);
    EXPECT_EQ(rules.joint_multiplier, code == "CA" ? 2.0 : 1.0);
    EXPECT_FALSE(rules.notes.empty());
    // The kind and the brackets have to agree: no income tax means no bands and no deductions. For
    // a flat tax the first band starts at 0, so that no income lies below the table.
    if (rules.kind == Kind::none) {
      EXPECT_TRUE(rules.brackets.empty());
      EXPECT_EQ(rules.std_single, 0);
      EXPECT_EQ(rules.std_joint, 0);
    } else if (rules.kind == Kind::flat) {
      // One band at 0, or a zero-rate band and one band (ID, MS).
      const bool zero_band = code == "ID" || code == "MS";
      ASSERT_EQ(rules.brackets.size(), zero_band ? 2u : 1u);
      EXPECT_EQ(rules.brackets[0].first, 0);
      if (zero_band) {
        EXPECT_EQ(rules.brackets[0].second, 0.0);
      }
    }
    // The has_value test comes first, so the credit rate is not read from an absent record.
    EXPECT_EQ(rules.military.has_value() && rules.military->credit_rate > 0, code == "UT");
  }
  EXPECT_TRUE(rules("CA").joint_brackets);
  EXPECT_EQ(rules("HI").brackets.size(), 12u);
}

// Builds three entries from scratch and compares them whole. Fields not set here are expected to
// hold the StateRules defaults, so a new rule for one of these states has to be added here as well
// as in the tests of single records.
TEST(State2026, KansasNorthCarolinaAndAlaskaInFull) {
  StateRules ks;
  ks.name = "Kansas";
  ks.kind = Kind::progressive;
  // A bracket is the lower edge of a band in cents and its rate. Here 5.2% applies from 0 and
  // 5.58% from 23,000 dollars, and the joint table starts its second band at twice that, 46,000.
  ks.brackets = {{0, 0.052}, {2300000, 0.0558}};
  ks.std_single = 1276500;
  ks.std_joint = 2656000;
  ks.joint_brackets = std::vector<Bracket>{{0, 0.052}, {4600000, 0.0558}};
  ks.retirement = RetirementExclusion{.public_pension_full = true};
  ks.military = MilitaryRetirement{};
  // The notes are copied from the entry under test, so their wording takes no part in the
  // comparison.
  ks.notes = rules("KS").notes;
  EXPECT_EQ(rules("KS"), ks);

  StateRules nc;
  nc.name = "North Carolina";
  nc.kind = Kind::flat;
  // The table holds the double one step above 0.0399. Doubles are compared exactly here, so the
  // plain literal 0.0399 would not match.
  nc.brackets = {{0, std::nextafter(0.0399, 1.0)}};
  nc.std_single = 1275000;
  nc.std_joint = 2550000;
  nc.std_head = 1912500;
  nc.military = MilitaryRetirement{};
  nc.notes = rules("NC").notes;
  EXPECT_EQ(rules("NC"), nc);

  StateRules ak;
  ak.name = "Alaska";
  ak.kind = Kind::none;
  // Beyond the name, kind and notes, Alaska is expected to be all defaults, which shows that an
  // untaxed state carries no optional records.
  ak.notes = rules("AK").notes;
  EXPECT_EQ(rules("AK"), ak);
}

TEST(State2026, RetirementAndFederalTaxRecords) {
  using R = RetirementExclusion;
  // The initializers name their fields, and C++ requires them in declaration order, so moving a
  // member of the struct stops this table from compiling. Fields not named keep their defaults. In
  // caps, an age is paired with cents: Delaware has 2,000 dollars at age 0 and 12,500 at 60.
  const std::map<std::string, R> expected{
      {"AL", R{.pension_full = true}},
      {"AR", R{.caps = {{0, 600000}}}},
      {"AZ", R{.public_pension_cap = 250000}},
      {"CO", R{.caps = {{55, 2000000}, {65, 2400000}}, .less_ss_subtracted = true}},
      {"DE", R{.caps = {{0, 200000}, {60, 1250000}}}},
      {"GA", R{.caps = {{62, 3500000}, {65, 6500000}}}},
      {"HI", R{.pension_full = true}},
      {"IA", R{.pension_full = true, .distributions_full = true, .min_age = 55}},
      {"IL", R{.pension_full = true, .distributions_full = true}},
      {"KS", R{.public_pension_full = true}},
      {"KY", R{.caps = {{0, 3111000}}}},
      {"LA", R{.public_pension_full = true, .caps = {{65, 1200000}}}},
      {"MA", R{.public_pension_full = true}},
      {"MD", R{.caps = {{65, 4120000}}, .pension_only = true, .less_social_security = true}},
      {"ME", R{.caps = {{55, 4821600}},
               .less_social_security = true,
               .phaseout = ExclusionPhaseout{12500000, 25000000, 10000000, false}}},
      {"MI", R{.public_pension_full_born_before = 1946,
               .household = HouseholdCap{60, 6589700, 13179400, 6589700, 10000000000000, {}}}},
      {"MO", R{.public_pension_cap = 4763300,
               .public_less_ss_subtracted = true,
               .caps = {{0, 600000}},
               .phaseout = ExclusionPhaseout{2500000, 3200000, 1, true}}},
      {"MS",
       R{.pension_full = true, .pension_any_age = true, .distributions_full = true, .min_age = 60}},
      {"NJ", R{.household =
                   HouseholdCap{62,
                                7500000,
                                10000000,
                                5000000,
                                10000000,
                                {{12500000, 0.375, 0.5, 0.25}, {15000000, 0.1875, 0.25, 0.125}}}}},
      {"NY", R{.public_pension_full = true, .caps = {{60, 2000000}}}},
      {"OK", R{.caps = {{0, 1000000}}}},
      {"PA",
       R{.pension_full = true, .pension_any_age = true, .distributions_full = true, .min_age = 60}},
      {"RI",
       R{.household =
             HouseholdCap{
                 67, 5000000, 10000000, 5000000, 10000000000000, {}, true, 10700000, 13375000}}},
      {"SC", R{.caps = {{0, 300000}, {65, 1000000}}}},
      {"WI", R{.caps = {{67, 2400000}}}},
      {"WV", R{.public_pension_cap = 200000}},
  };
  // Counts the entries that have a record. The loop alone would not notice a listed state whose
  // record has vanished, since it skips entries without one; the count compared after the loop
  // catches that.
  std::size_t held = 0;
  for (const auto& [code, rules] : data().states) {
    if (!rules.retirement) continue;
    ++held;
    ASSERT_EQ(expected.count(code), 1u) << code;
    EXPECT_EQ(*rules.retirement, expected.at(code)) << code;
  }
  EXPECT_EQ(held, expected.size());

  // Alabama has a record whose fields are all defaults, which is not the same as having none. An
  // empty optional never equals a plain value, so this line also checks that the record is
  // present.
  EXPECT_EQ(rules("AL").federal_tax_deduction, FederalTaxDeduction{});
  // Missouri's later rows start one cent above a round amount: 2500001 is 25,000.01 dollars. Read
  // as lower edges, they leave exactly 25,000.00 in the 0.35 row.
  EXPECT_EQ(rules("MO").federal_tax_deduction,
            (FederalTaxDeduction{
                {{0, 0.35}, {2500001, 0.25}, {5000001, 0.15}, {10000001, 0.05}, {12500001, 0.0}},
                {{0, 500000}},
                {{0, 1000000}},
                false}));
  // Oregon's first list is empty and its second and third hold amounts. The third has the same
  // amounts as the second, with thresholds twice as high: 125,000 dollars becomes 250,000.
  EXPECT_EQ(rules("OR").federal_tax_deduction, (FederalTaxDeduction{{},
                                                                    {{0, 850000},
                                                                     {12500000, 680000},
                                                                     {13000000, 510000},
                                                                     {13500000, 340000},
                                                                     {14000000, 170000},
                                                                     {14500000, 0}},
                                                                    {{0, 850000},
                                                                     {25000000, 680000},
                                                                     {26000000, 510000},
                                                                     {27000000, 340000},
                                                                     {28000000, 170000},
                                                                     {29000000, 0}},
                                                                    true}));
  // The three states compared above must be the only ones with this record, so adding it to
  // another state means extending this condition.
  for (const auto& [code, rules] : data().states) {
    EXPECT_EQ(rules.federal_tax_deduction.has_value(), code == "AL" || code == "MO" || code == "OR")
        << code;
  }
}

TEST(State2026, AgeRulesCreditsAndPhaseDowns) {
  // The records in this test are filled by position, not by field name. Swapping two members of
  // the same type in a struct would still compile and silently change what these numbers mean, so
  // keep the declaration order.
  EXPECT_EQ(rules("VA").age_deduction, (AgeDeduction{65, 1200000, 5000000, 7500000}));
  EXPECT_EQ(rules("WV").age_allowance, (AgeAllowance{65, 800000}));
  EXPECT_EQ(rules("SC").age_floor, (AgeAllowance{65, 1500000}));
  EXPECT_EQ(rules("OH").retirement_credit, (RetirementCredit{10000000,
                                                             {{50000, 0},
                                                              {150000, 2500},
                                                              {300000, 5000},
                                                              {500000, 8000},
                                                              {800000, 13000},
                                                              {100000000000, 20000}},
                                                             65,
                                                             5000}));
  EXPECT_EQ(
      rules("OR").low_income_retirement_credit,
      (LowIncomeRetirementCredit{62, 750000, 1500000, 1500000, 3000000, 2250000, 4500000, 0.09}));
  EXPECT_EQ(rules("IN").age_exemption,
            (AgeExemptionSteps{65, 150000, 50000, 3999999, 100000000000, 3999999, 100000000000,
                               1999999, 100000000000}));
  EXPECT_EQ(rules("NM").age_exemption, (AgeExemptionSteps{65, 800000, 100000, 1800000, 150000,
                                                          3000000, 300000, 1500000, 150000}));
  EXPECT_EQ(rules("OK").age_exemption,
            (AgeExemptionSteps{65, 100000, 100000, 1500000, 100000000000, 2500000, 100000000000,
                               1250000, 100000000000}));

  // Alabama's first three values are the single filer's start, end and floor, the next three the
  // joint ones, and 550000 is the head of household floor. An income of 30,750 dollars is half way
  // from 26,000 to 35,500, so the 4,500 deduction falls half way to 4,000, giving 4,250. Illinois
  // ends one cent after it starts, which makes a cliff: just above 250,000 dollars nothing is
  // left.
  const std::map<std::string, StdPhaseDown> phase_downs{
      {"AL", {2600000, 3550000, 400000, 2600000, 3550000, 800000, 550000, 0, 0, 0}},
      {"IL", {25000000, 25000001, 0, 50000000, 50000001, 0, std::nullopt, 0, 0, 0}},
      {"ME",
       {10000000, 17500000, 530000, 20005000, 35005000, 1060000, std::nullopt, 33345000, 40010000,
        12500000}},
      {"MN", {24440000, 65240000, 306000, 24440000, 106040000, 612000, std::nullopt, 0, 0, 0}},
      {"WI", {2113600, 14330300, 0, 3060300, 16833200, 0, std::nullopt, 0, 0, 0}},
  };
  for (const auto& [code, rules] : data().states) {
    const auto found = phase_downs.find(code);
    // A state that is not listed must have no phase-down at all. A listed state missing from the
    // table would go unseen here, but the first test already fixes the set of codes.
    if (found == phase_downs.end()) {
      EXPECT_FALSE(rules.std_phase_down) << code;
    } else {
      EXPECT_EQ(rules.std_phase_down, found->second) << code;
    }
  }

  // Only the presence of these credits is checked here, for single and joint filers alike.
  // California's amounts, 153 and 306 dollars, show up in the tax figures of the last test.
  const std::set<std::string> credits{"AR", "CA", "DE", "IA", "NE", "OR"};
  const std::map<std::string, Cents> aged_credit{{"CA", 15300}, {"IA", 2000}, {"KY", 4000}};
  for (const auto& [code, rules] : data().states) {
    EXPECT_EQ(rules.credit_single > 0, credits.count(code) == 1) << code;
    EXPECT_EQ(rules.credit_joint > 0, credits.count(code) == 1) << code;
    // States that are not listed must hold 0, so the lookup falls back to 0 instead of calling
    // at(), which would throw.
    EXPECT_EQ(rules.aged_credit, aged_credit.count(code) ? aged_credit.at(code) : 0) << code;
    EXPECT_EQ(rules.aged_subtraction, code == "MT" ? 566000 : 0) << code;
  }
  EXPECT_EQ(rules("OH").exemption_steps,
            (std::vector<AmountPair>{{4000000, 240000}, {8000000, 215000}, {74999900, 190000}}));
}

// Compares the Social Security and military records state by state, then which states have the
// rarer rules, and last the contents of those rules. Connecticut's tables are checked by their
// shape and a few rows, not row by row.
TEST(State2026, SocialSecurityBirthYearsMilitaryAndScheduleRecords) {
  using S = SocialSecurityRule;
  const std::map<std::string, S> social_security{
      {"CO", S{.exempt_agi_single = 7500000,
               .exempt_agi_joint = 9500000,
               .caps = {{55, 2000000}},
               .full_age = 65}},
      {"CT",
       S{.exempt_agi_single = 7500000, .exempt_agi_joint = 10000000, .benefit_cap_rate = 0.25}},
      {"MN", S{.exempt_agi_single = 8641000,
               .exempt_agi_joint = 11078000,
               .phaseout_width = 4000000,
               .phaseout_step = 400000}},
      {"NM",
       S{.exempt_agi_single = 10000000, .exempt_agi_joint = 15000000, .exempt_agi_head = 15000000}},
      {"RI", S{.exempt_agi_single = 10700000, .exempt_agi_joint = 13375000, .exempt_min_age = 67}},
      {"UT", S{.exempt_agi_single = 5400000,
               .exempt_agi_joint = 9000000,
               .credit_rate = 0.045,
               .credit_phaseout_rate = 0.025}},
      {"VT",
       S{.exempt_agi_single = 5500000, .exempt_agi_joint = 7000000, .phaseout_width = 1000000}},
  };
  using M = MilitaryRetirement;
  const std::map<std::string, M> military{
      {"AR", M{.reduces_retirement_caps = true}},
      {"SC", M{.reduces_retirement_caps = true}},
      {"CO", M{.per_person_cap = 1500000, .max_age = 54}},
      {"DE", M{.per_person_cap = 1250000, .max_age = 59, .reduces_retirement_caps = true}},
      {"GA", M{.per_person_cap = 1750000, .max_age = 61, .earned_extra = 1750000}},
      {"ID",
       M{.min_age = 62, .cap_single = 4821600, .cap_joint = 7232400, .less_social_security = true}},
      {"MD", M{.age_caps = {{0, 1250000}, {55, 2000000}}}},
      {"NM", M{.per_person_cap = 3000000}},
      {"UT", M{.credit_rate = 0.045}},
      {"VA", M{.per_person_cap = 4000000}},
      {"VT", M{.phaseout = ExclusionPhaseout{12500000, 12500000, 5000000, false}}},
  };
  // These states have a military record with nothing but defaults, which differs from having no
  // record. Kansas and North Carolina are also built with such a record in the full comparison
  // above, so a change to either has to be made in both places.
  const std::set<std::string> empty_military{"AL", "AZ", "CT", "IA", "IN", "KS", "LA", "MA",
                                             "ME", "MI", "MN", "MO", "NC", "ND", "NE", "NJ",
                                             "NY", "OH", "OK", "RI", "WI", "WV"};
  // Eight states tax the benefits but only seven have a rule record above: Montana has the flag
  // alone. The flag and the record are therefore checked separately.
  const std::set<std::string> taxes_ss{"CO", "CT", "MN", "MT", "NM", "RI", "UT", "VT"};
  for (const auto& [code, rules] : data().states) {
    SCOPED_TRACE(code);
    EXPECT_EQ(rules.taxes_social_security, taxes_ss.count(code) == 1);
    if (social_security.count(code)) {
      EXPECT_EQ(rules.social_security, social_security.at(code));
    } else {
      EXPECT_FALSE(rules.social_security);
    }
    // There are three outcomes: a listed record, a record of defaults, or none. A code present in
    // both lists would be compared only with the listed record, so keep the two apart.
    if (military.count(code)) {
      EXPECT_EQ(rules.military, military.at(code));
    } else if (empty_military.count(code)) {
      EXPECT_EQ(rules.military, M{});
    } else {
      EXPECT_FALSE(rules.military);
    }
    EXPECT_EQ(rules.birth_year_deductions.empty(), code != "MI");
    EXPECT_EQ(rules.birth_year_credit.has_value(), code == "UT");
    EXPECT_EQ(rules.recapture.has_value(), code == "AR" || code == "NY");
    EXPECT_EQ(rules.agi_floor_tax.has_value(), code == "VT");
    EXPECT_EQ(rules.agi_tables.has_value(), code == "CT");
  }
  // Michigan's two ranges join up: 1946 to 1952, then 1953 to 1958. The first begins at the year
  // that also stands in public_pension_full_born_before in Michigan's retirement record.
  EXPECT_EQ(rules("MI").birth_year_deductions,
            (std::vector<BirthYearDeduction>{{1946, 1952, 67, 2000000, 4000000, false, false},
                                             {1953, 1958, 67, 2000000, 4000000, true, true}}));
  EXPECT_EQ(rules("UT").birth_year_credit, (BirthYearCredit{1952, 45000, 2500000, 3200000, 0.025}));
  // The third number is the distance between the first two: 100,270 less 97,170 is 3,100 dollars.
  EXPECT_EQ(rules("AR").recapture,
            (Recapture{9717000, 10027000, 310000, {500000000}, {500000000}}));
  // The first number is the income where recapture starts, 107,650 dollars, and the third the
  // width over which it grows, 50,000. At 120,000 the share is 12,350 / 50,000 = 0.247, as the New
  // York single case below uses.
  EXPECT_EQ(rules("NY").recapture, (Recapture{10765000,
                                              2500000000,
                                              5000000,
                                              {21540000, 107755000, 500000000},
                                              {16155000, 32320000, 215535000, 500000000}}));
  EXPECT_EQ(rules("VT").agi_floor_tax, (AgiFloorTax{15000000, 0.03}));

  // Connecticut's tables: every status in each; the exemption falls by 1,000 dollars per row
  // to 0; 11 add-back rows rising in equal steps; 50 recapture rows; 28 credit rows from 0.75
  // to 0.
  const AgiTables& ct = *rules("CT").agi_tables;
  // The row count also fixes the first exemption, as each row drops 1,000 dollars and the last is
  // 0: 16 rows mean 15 drops from 15,000. In the same way joint starts at 24,000, separate at
  // 12,000 and head at 19,000.
  const std::map<std::string, std::size_t> exemption_rows{
      {"single", 16}, {"joint", 25}, {"separate", 13}, {"head", 20}};
  for (const auto& [key, count] : exemption_rows) {
    SCOPED_TRACE(key);
    const auto& rows = ct.exemption.at(key);
    // The size has to be asserted first, because the loop compares neighbouring rows and back()
    // needs a row to return.
    ASSERT_EQ(rows.size(), count);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i - 1].second - rows[i].second, 100000);
    }
    EXPECT_EQ(rows.back().second, 0);
    const auto& addback = ct.addback.at(key);
    ASSERT_EQ(addback.size(), 11u);
    for (std::size_t i = 1; i < addback.size(); ++i) {
      // Each rise is compared with the second row's amount. At i = 1 this holds only if the first
      // row is 0, so the check fixes the starting value as well as equal steps, and the eleventh
      // row is ten times the second.
      EXPECT_EQ(addback[i].second - addback[i - 1].second, addback[1].second);
    }
    EXPECT_EQ(ct.recapture.at(key).size(), 50u);
    const auto& credit = ct.credit.at(key);
    ASSERT_EQ(credit.size(), 28u);
    // Exact comparison is fine here, since 0.75 and 0 have exact double values.
    EXPECT_EQ(credit.front().second, 0.75);
    EXPECT_EQ(credit.back().second, 0.0);
  }
  // The rows pair a starting income with an amount: the exemption is 15,000 dollars from 0 and
  // 14,000 from 30,000. With the fixed drop checked above, these two rows settle the amounts of
  // the whole single column, though not its later thresholds.
  EXPECT_EQ(ct.exemption.at("single")[0], (AmountPair{0, 1500000}));
  EXPECT_EQ(ct.exemption.at("single")[1], (AmountPair{3000000, 1400000}));
  EXPECT_EQ(ct.credit.at("single")[0], (SharePair{1500000, 0.75}));
}

// Each case carries the income through deduction, bands and credits to a tax worked out by hand,
// so it catches a wrong step that the record tests cannot see. The incomes are chosen to reach
// particular rules, such as a phase-down half way and at its end, both sides of the Illinois
// limit, and New York below and above its recapture start.
TEST(State2026, FiguresFromTheEntriesSchedules) {
  const struct {
    const char* code;
    FilingStatus filing;
    Cents income;
    // Holds the tax first and the taxable income second, both in cents: {199031, 3723500} is a tax
    // of 1,990.31 on 37,235.00 dollars. Checking both tells a wrong deduction from a wrong rate.
    StateTax expected;
  } cases[] = {
      // Kansas: 50,000 - 12,765 = 37,235 taxable; 5.2% of 23,000 (1,196) + 5.58% of 14,235
      // (794.313): 1,990.31.
      {"KS", single, 5000000, {199031, 3723500}},
      // Joint: 100,000 - 26,560 = 73,440; 5.2% of 46,000 (2,392) + 5.58% of 27,440 (1,531.152).
      {"KS", married_joint, 10000000, {392315, 7344000}},
      // North Carolina: 50,000 - 12,750 = 37,250 at 3.99%: 1,486.275 (the rate's tail rounds the
      // half cent up either way).
      {"NC", single, 5000000, {148628, 3725000}},
      // Joint: 100,000 - 25,500 = 74,500 at 3.99%: 2,972.55.
      {"NC", married_joint, 10000000, {297255, 7450000}},
      // Head: 50,000 - 19,125 = 30,875 at 3.99%: 1,231.9125.
      {"NC", head_of_household, 5000000, {123191, 3087500}},
      // California joint brackets: 100,000 - 11,412 = 88,588: 1% of 22,158 (221.58) + 2% of
      // 30,370 (607.40) + 4% of 30,376 (1,215.04) + 6% of 5,684 (341.04) = 2,385.06, less the
      // 306 personal credit.
      {"CA", married_joint, 10000000, {207906, 8858800}},
      // Single: 50,000 - 5,706 = 44,294: 110.79 + 303.70 + 607.52 + 6% of 2,842 (170.52) =
      // 1,192.53, less 153.
      {"CA", single, 5000000, {103953, 4429400}},
      // New York head of household brackets: 80,000 - 11,200 = 68,800: 3.9% of 12,800 (499.20) +
      // 4.4% of 4,850 (213.40) + 5.15% of 3,250 (167.375) + 5.4% of 47,900 (2,586.60) =
      // 3,466.575; below the recapture start.
      {"NY", head_of_household, 8000000, {346658, 6880000}},
      // New York single at 120,000 (above the 107,650 recapture start): 112,000 taxable; band
      // tax 331.50 + 140.80 + 113.30 + 3,604.50 + 5.9% of 31,350 (1,849.65) = 6,039.75; the
      // flat 5.9% tax is 6,608; share (120,000 - 107,650) / 50,000 = 0.247 of the 568.25 gap.
      {"NY", single, 12000000, {618011, 11200000}},
      // Louisiana, flat 3% with its head of household deduction: 50,000 - 25,670 = 24,330.
      {"LA", head_of_household, 5000000, {72990, 2433000}},
      {"LA", single, 5000000, {111495, 3716500}},
      // Alabama half way through its phase-down (26,000 to 35,500): the 4,500 deduction falls
      // half way to its 4,000 floor, 4,250; 26,500 taxable: 10 + 100 + 5% of 23,500 (1,175).
      {"AL", single, 3075000, {128500, 2650000}},
      // Head of household at the end: the 5,500 floor; 30,000 taxable: 110 + 5% of 27,000.
      {"AL", head_of_household, 3550000, {146000, 3000000}},
      // Illinois: 60,001 - 2,850 = 57,151 at 4.95%: 2,828.9745.
      {"IL", single, 6000100, {282897, 5715100}},
      // Above 250,000 the exemption is gone: 4.95% of 300,000.
      {"IL", single, 30000000, {1485000, 30000000}},
      // No income tax.
      {"TX", married_joint, 50000000, {0, 0}},
  };
  for (const auto& c : cases) {
    const auto got = state_tax(data(), c.code, c.filing, c.income, 0);
    // The result is asserted before it is dereferenced, so a failed calculation ends the test here
    // and the remaining cases do not run. A wrong figure below is only recorded, and the loop goes
    // on.
    ASSERT_TRUE(got) << c.code;
    // The filing status is a scoped enum without an implicit conversion to a number, so it is cast
    // for the message. State, status and income together identify the failing case.
    EXPECT_EQ(*got, c.expected) << c.code << " " << static_cast<int>(c.filing) << " " << c.income;
  }
}

}  // namespace
}  // namespace fin_plan::tax::state
