/*
 * Checks the local tax table, the taxes worked out from it, and the changes a tax law makes to the
 * federal year. Table tests pin row positions and generated labels, so adding or moving a row
 * means updating them. Tax cases are in cents and run through the real table rows, which ties them
 * to its rates. The tax law tests compare changed years with the built-in one.
 */
#include "fin_plan/tax/local.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fin_plan/tax/tax_law.h"

namespace fin_plan {
namespace {

using enum FilingStatus;

// On an unknown key the test is marked failed but goes on with an empty row, so no null is
// dereferenced. That row is static because a reference to it is returned.
const Locality& row(const char* key) {
  const Locality* found = locality_by_key(key);
  EXPECT_NE(found, nullptr) << key;
  static const Locality none;
  return found ? *found : none;
}

TEST(LocalTax, TableKeysLabelsAndLookup) {
  const auto table = localities();
  ASSERT_EQ(table.size(), 123u);
  // A set drops duplicates, so 123 keys left means that none repeats.
  std::set<std::string> keys;
  for (const Locality& l : table) keys.insert(l.key);
  EXPECT_EQ(keys.size(), 123u);
  EXPECT_EQ(table.front().key, "nyc");
  // The first row of each county block: 8 named rows come first, then 23 for Maryland, which puts
  // Indiana at 31.
  EXPECT_EQ(table[8].key, "montgomery_md");
  EXPECT_EQ(table[31].key, "adams_in");
  EXPECT_EQ(table.back().key, "whitley_in");

  const struct {
    const char* key;
    const char* label;
    const char* state;
    double rate;
    LocalBase base;
  } rows[] = {
      {"yonkers", "Yonkers (resident surcharge)", "NY", 0.1675, LocalBase::surcharge},
      {"philadelphia", "Philadelphia (resident wage tax)", "PA", 0.03735, LocalBase::earned},
      {"baltimore", "Baltimore City", "MD", 0.032, LocalBase::taxable},
      {"baltimore_county_md", "Baltimore County, Maryland", "MD", 0.032, LocalBase::taxable},
      {"prince_georges_md", "Prince George's County, Maryland", "MD", 0.032, LocalBase::taxable},
      {"queen_annes_md", "Queen Anne's County, Maryland", "MD", 0.032, LocalBase::taxable},
      {"st_marys_md", "St. Mary's County, Maryland", "MD", 0.032, LocalBase::taxable},
      {"anne_arundel_md", "Anne Arundel County, Maryland", "MD", 0.032, LocalBase::taxable},
      {"st_joseph_in", "St. Joseph County, Indiana", "IN", 0.0175, LocalBase::taxable},
      {"dekalb_in", "DeKalb County, Indiana", "IN", 0.0213, LocalBase::taxable},
      {"lagrange_in", "LaGrange County, Indiana", "IN", 0.0165, LocalBase::taxable},
      {"laporte_in", "LaPorte County, Indiana", "IN", 0.0145, LocalBase::taxable},
      {"whitley_in", "Whitley County, Indiana", "IN", 0.016829, LocalBase::taxable},
  };
  for (const auto& r : rows) {
    const Locality& l = row(r.key);
    EXPECT_EQ(l.label, r.label);
    EXPECT_EQ(l.state, r.state);
    // Exact comparison of doubles works because both sides come from the same literal, with no
    // arithmetic between.
    EXPECT_EQ(l.rate, r.rate) << r.key;
    EXPECT_EQ(l.base, r.base) << r.key;
  }
  // Lookup neither folds case nor trims spaces.
  EXPECT_EQ(locality_by_key("NYC"), nullptr);
  EXPECT_EQ(locality_by_key(" nyc"), nullptr);
  EXPECT_EQ(locality_by_key(""), nullptr);

  // The year rule: the row's state against the year's state, letter case aside.
  EXPECT_TRUE(locality_applies(row("detroit"), "MI"));
  EXPECT_TRUE(locality_applies(row("detroit"), "mi"));
  EXPECT_FALSE(locality_applies(row("detroit"), "OH"));
  // Letter case is forgiven, length is not.
  EXPECT_FALSE(locality_applies(row("detroit"), "MI "));
  EXPECT_FALSE(locality_applies(row("detroit"), ""));
}

// Amounts that a row's base does not name are set to 0 or 1 in several cases, so reading the wrong
// one would show. Negative income must give 0. Anne Arundel's head of household pays 2.7% on all
// 60,000 dollars, being under the 75,000 limit, hence 162,000 cents.
TEST(LocalTax, RatesAndOwnSchedules) {
  const struct {
    const char* key;
    FilingStatus filing;
    Cents earned, taxable, state_tax, local;
  } cases[] = {
      {"yonkers", single, 0, 0, 100000, 16750},
      {"philadelphia", married_joint, 10000000, 1, 1, 373500},
      {"philadelphia", single, -500, 1, 1, 0},
      {"baltimore", single, 0, 1000000, 0, 32000},
      // 12,000 x 3.078% + 13,000 x 3.762% + 25,000 x 3.819% + 10,000 x 3.876% = 2,200.77.
      {"nyc", single, 0, 6000000, 0, 220077},
      {"nyc", married_separate, 0, 6000000, 0, 220077},
      // Joint: 21,600 x 3.078% (664.848) + 23,400 x 3.762% (880.308) + 15,000 x 3.819%
      // (572.85) = 2,118.006.
      {"nyc", married_joint, 0, 6000000, 0, 211801},
      {"nyc", head_of_household, 0, -6000000, 0, 0},
      // 50,000 x 2.7% + 10,000 x 2.94%.
      {"anne_arundel_md", single, 0, 6000000, 0, 164400},
      {"anne_arundel_md", head_of_household, 0, 6000000, 0, 162000},
      // One rate for the whole income, chosen by its size; a limit reached counts as not above.
      {"frederick_md", single, 0, 2500000, 0, 56250},
      {"frederick_md", single, 0, 5000000, 0, 137500},
      {"frederick_md", single, 0, 5000001, 0, 148000},
      {"frederick_md", married_joint, 0, 5000001, 0, 137500},
      {"frederick_md", single, 0, 15000001, 0, 480000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tax::local::local_tax(row(c.key), c.filing, c.earned, c.taxable, c.state_tax),
              c.local)
        << c.key << " " << c.taxable;
  }
}

TEST(TaxLaw, RatesAndDeductions) {
  using tax::FederalTaxYear;
  const FederalTaxYear base = FederalTaxYear::built_in();

  // A change of -1.0 takes away the whole rate: 1 + -1 leaves a factor of 0.
  const FederalTaxYear zero = tax::apply_tax_law(base, {2030, -1.0, false, 0.0});
  for (const auto& [status, schedule] : zero.brackets) {
    for (const auto& [threshold, rate] : schedule) EXPECT_EQ(rate, 0.0);
  }

  // A change of 2.0 means three times the rate, not twice.
  const FederalTaxYear tripled = tax::with_law_rates(base, {2030, 2.0, true, 0.0});
  for (const auto& [status, schedule] : tripled.brackets) {
    std::vector<double> rates;
    for (std::size_t i = 0; i < schedule.size(); ++i) {
      rates.push_back(schedule[i].second);
      // Thresholds must stay put; the law moves rates only.
      EXPECT_EQ(schedule[i].first, base.brackets.at(status)[i].first);
    }
    ASSERT_EQ(rates.size(), 7u);
    // With the flag true, the rates being tripled are not the built-in 12% and 22%: 0.45 is 3 x
    // 0.15 and 0.75 is 3 x 0.25. The last three stop at 0.95.
    const double expected[] = {0.30, 0.45, 0.75, 0.84, 0.95, 0.95, 0.95};
    // A tolerance is needed because multiplied rates can differ from the literals in their last
    // bits.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(rates[i], expected[i], 1e-12) << i;
  }
  EXPECT_EQ(tripled.ltcg, base.ltcg);
  EXPECT_EQ(tripled.fica, base.fica);
  EXPECT_EQ(tripled.standard_deduction, base.standard_deduction);

  // The factor is -1, and a negative factor must give deductions of 0 rather than below 0.
  const FederalTaxYear none = tax::scale_deductions(base, 1.0 + -2.0);
  for (const auto& [status, amount] : none.standard_deduction) EXPECT_EQ(amount, 0);
  for (const auto& [status, amount] : none.aged_extra_deduction) EXPECT_EQ(amount, 0);
  const FederalTaxYear more = base.scale_deductions(1.1);
  // 1,610,000 x 1.1, and 165,000 x 1.1 on the next line; the brackets stay as they were.
  EXPECT_EQ(more.standard_deduction.at(single), 1771000);
  EXPECT_EQ(more.aged_extra_deduction.at(married_joint), 181500);
  EXPECT_EQ(more.brackets, base.brackets);
}

}  // namespace
}  // namespace fin_plan
