/*
 * Checks the estate settlement from its small tax helpers up to a full report, with money in whole
 * cents. The first tests call the state tax functions and the bucket and link helpers directly;
 * the later ones fill an EstateInput, call estate_report once and compare the breakdown. Expected
 * values are exact, so a change in rounding, in the order costs are paid or in the order links are
 * recorded makes them fail. The figures also have to agree with each other: what costs and taxes
 * take plus what heirs and charity receive equals the gross estate.
 */
#include "fin_plan/estate_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fin_plan::estate_report {
namespace {

using Links = std::vector<EstateLink>;
using Notes = std::vector<std::string>;

constexpr const char* kDebtNote =
    "The estate does not cover every debt; what is left unpaid is not passed on to heirs.";
constexpr const char* kInheritanceNote =
    "Inheritance tax uses each state's rate for children and grandchildren, and a middle rate for "
    "other heirs.";
constexpr const char* kIraNote =
    "A surviving spouse, a minor child or a disabled heir can stretch an inherited IRA past ten "
    "years; the report assumes the ten-year rule.";

// State codes match in either case, while an unknown or empty code owes nothing. CT shows the cap:
// 12% of the 18,500,000,000 above its exemption would be 2,220,000,000, so 1,500,000,000 is
// returned.
TEST(EstateReport, StateEstateTax) {
  const struct {
    const char* state;
    Cents cents;
    Cents tax;
    // True when the exemption is lost altogether. The NY rows straddle 105% of 735,000,000: at the
    // limit only the 36,750,000 excess is taxed, and one dollar later the whole estate is.
    bool cliff;
  } cases[] = {
      {"vt", 500'000'000, 0, false},   // exactly the exemption
      {"VT", 500'000'100, 16, false},  // one dollar more, flat 16%
      {"VT", 600'000'000, 16'000'000, false},
      {"NY", 771'750'000, 1'442'301, false},         // 105%: only the excess, smoothed
      {"NY", 771'750'100, 61'769'221, true},         // one dollar more: from the first dollar
      {"ct", 20'000'000'000, 1'500'000'000, false},  // 12% of the excess, capped
      {"CT", 1'600'000'000, 12'000'000, false},
      {"TX", 900'000'000'000, 0, false},
      {"NYC", 900'000'000'000, 0, false},
      {"", 900'000'000'000, 0, false},
  };
  for (const auto& c : cases) {
    const auto [tax, cliff] = state_estate_tax(c.state, c.cents);
    EXPECT_EQ(tax, c.tax) << c.state << " " << c.cents;
    EXPECT_EQ(cliff, c.cliff) << c.state << " " << c.cents;
  }
}

// Nebraska's rows show an allowance that depends on the relationship: 10,100,000 to close family
// is taxed at 1% on the last 100,000, giving 1,000, while 2,600,000 to another heir is taxed at
// 15% on the last 100,000, giving 15,000. A negative inheritance owes 0.
TEST(EstateReport, InheritanceTax) {
  const struct {
    const char* state;
    Cents cents;
    // Chooses the rate for near family: the same 100,000 in PA costs 4,500 when true and 15,000
    // when false.
    bool close;
    Cents tax;
  } cases[] = {
      {"PA", 100'000, true, 4'500},
      {"pa", 100'000, false, 15'000},
      {"PA", -5, false, 0},
      {"NE", 10'000'000, true, 0},
      {"NE", 10'100'000, true, 1'000},
      {"NE", 2'500'000, false, 0},
      {"NE", 2'600'000, false, 15'000},
      {"NJ", 100'000, true, 0},
      {"NJ", 100'000, false, 15'000},
      {"KY", 100'000, false, 0},
      {"MD", 200'000, false, 10'000},
      {"MD", 200'000, true, 0},
      {"TX", 100'000, false, 0},
      {"PAX", 100'000, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inheritance_tax(c.state, c.cents, c.close), c.tax) << c.state << " " << c.cents;
  EXPECT_TRUE(has_inheritance_tax("ky"));
  EXPECT_FALSE(has_inheritance_tax("NY"));
  EXPECT_FALSE(state_estate_rule("N"));
  // The rule holds its exemption in dollars, unlike the cents passed to the tax functions.
  EXPECT_EQ(state_estate_rule("or")->exemption, 1'000'000);
}

// The number given to add_link is a bucket index, in the order deferred, taxable, roth, real,
// cash. A repeated pair adds to its existing link, so 5 + 2 becomes 7 and stays in first place.
TEST(EstateReport, LinksMergePerPairInFirstOrder) {
  Links links;
  add_link(links, 1, "debts", 5);
  add_link(links, 4, "debts", 3);
  add_link(links, 1, "admin", 1);
  add_link(links, 1, "debts", 2);
  EXPECT_EQ(links, (Links{{"taxable", "debts", 7}, {"cash", "debts", 3}, {"taxable", "admin", 1}}));

  // Split by balance; the leftover cent goes to the largest remainder.
  Buckets buckets = {1, 1, 0, 1, 0};
  Links taken;
  // Each of the three one-cent buckets is due two thirds of a cent, which rounds down to 0. The
  // remainders tie, so the two cents go to the lower indexes, deferred and taxable, and real keeps
  // its cent.
  EXPECT_EQ(take_proportionally(buckets, taken, "stateTax", 2), 2);
  EXPECT_EQ(buckets, (Buckets{0, 0, 0, 1, 0}));
  EXPECT_EQ(taken, (Links{{"deferred", "stateTax", 1}, {"taxable", "stateTax", 1}}));
  EXPECT_EQ(take_proportionally(buckets, taken, "stateTax", 50), 1);  // no more than is there
  EXPECT_EQ(take_proportionally(buckets, taken, "stateTax", 50), 0);
  EXPECT_EQ(take_proportionally(buckets, taken, "stateTax", -3), 0);
}

// Every step of a settlement with costs, charity, two heirs and Pennsylvania's inheritance tax.
TEST(EstateReport, WholeSettlement) {
  EstateInput in;
  in.state = "pa";
  // Cy has weight 0 and so gets no row in the result; Ann and Ben share 60% to 40%.
  in.heirs = {{"Ann", 6000, true}, {"Ben", 4000, false}, {"Cy", 0, true}};
  in.deferred_cents = 100'000;
  in.taxable_cents = 50'000;
  in.roth_cents = 20'000;
  in.real_estate_cents = 200'000;
  in.cash_cents = 30'000;
  in.taxable_gain_share = 0.5;
  in.debts_cents = 40'000;
  in.final_return_tax_cents = 10'000;
  in.charity_share = 0.1;
  in.heir_income_tax_rate = 0.24;
  in.admin_rate = 0.02;
  in.selling_cost_rate = 0.05;
  in.year = 2040;

  const EstateBreakdown r = estate_report(in);
  EXPECT_EQ(r.year, 2040);
  EXPECT_EQ(r.state, "PA");
  EXPECT_EQ(r.assets, (std::vector<Cents>{100'000, 50'000, 20'000, 200'000, 30'000}));
  EXPECT_EQ(r.gross_cents, 400'000);
  EXPECT_EQ(r.selling_cents, 10'000);
  EXPECT_EQ(r.debts_cents, 40'000);
  EXPECT_EQ(r.final_return_cents, 10'000);
  EXPECT_EQ(r.admin_cents, 5'600);  // 2% of taxable, home and cash before costs
  // Charity is 10% of the gross 400,000, not of what the costs leave. It comes out of the deferred
  // bucket first, where each cent given also spares the heirs' 24% income tax.
  EXPECT_EQ(r.charity_cents, 40'000);
  EXPECT_EQ(r.charity_from_deferred_cents, 40'000);
  EXPECT_EQ(r.giving_tax_saved_cents, 9'600);
  EXPECT_EQ(r.state_tax_cents, 0);
  EXPECT_EQ(r.federal_exemption_cents, 1'500'000'000);
  EXPECT_EQ(r.federal_tax_cents, 0);
  // Ann owes 4.5% of 176,640 and Ben 15% of 117,760, which round to 7,949 and 17,664.
  EXPECT_EQ(r.inheritance_tax_cents, 25'613);
  // Taken after the inheritance tax has drawn 5,220 from the deferred bucket: 60,000 - 5,220
  // leaves 54,780, and 24% of that is 13,147.
  EXPECT_EQ(r.heir_income_tax_cents, 13'147);
  EXPECT_EQ(r.roth_to_heirs_cents, 18'260);
  EXPECT_EQ(r.heirs_cents, 255'640);
  // Drag counts debts as well as taxes and costs: 10,000 + 40,000 + 10,000 + 5,600 + 25,613 +
  // 13,147. Net legacy is the heirs' 255,640 plus the 40,000 for charity.
  EXPECT_EQ(r.drag_cents, 104'360);
  EXPECT_EQ(r.net_legacy_cents, 295'640);
  EXPECT_EQ(r.drag_cents + r.net_legacy_cents, r.gross_cents);
  // The intended amount is the gross estate less charity, before any cost or tax.
  EXPECT_DOUBLE_EQ(r.heirs_share_of_intended, 255'640.0 / 360'000.0);
  // Half of the opening 50,000 taxable balance, although costs later draw that bucket down.
  EXPECT_EQ(r.step_up_gain_cents, 25'000);
  // After name and weight come the amount inherited, inheritance tax, income tax, net and a yearly
  // IRA withdrawal. For Ann, 176,640 - 7,949 - 7,888 = 160,803, and a tenth of her 60% of 54,780
  // is 3,286, rounded down.
  EXPECT_EQ(r.heirs,
            (std::vector<HeirShare>{{"Ann", 6000, 176'640, 7'949, 7'888, 160'803, 3'286},
                                    {"Ben", 4000, 117'760, 17'664, 5'259, 94'837, 2'191}}));
  // Links follow the order of settlement. Debts empty cash before touching taxable, whereas the
  // inheritance tax is spread over the four buckets that still hold money, by balance.
  EXPECT_EQ(r.links, (Links{{"real", "selling", 10'000},
                            {"cash", "debts", 30'000},
                            {"taxable", "debts", 10'000},
                            {"taxable", "finalReturn", 10'000},
                            {"taxable", "admin", 5'600},
                            {"deferred", "charity", 40'000},
                            {"deferred", "inheritanceTax", 5'220},
                            {"taxable", "inheritanceTax", 2'123},
                            {"roth", "inheritanceTax", 1'740},
                            {"real", "inheritanceTax", 16'530},
                            {"deferred", "heirIncomeTax", 13'147},
                            {"deferred", "heirs", 41'633},
                            {"taxable", "heirs", 22'277},
                            {"roth", "heirs", 18'260},
                            {"real", "heirs", 173'470}}));
  EXPECT_EQ(r.notes, (Notes{kInheritanceNote, kIraNote}));
}

TEST(EstateReport, EdgeCases) {
  // Cash in Texas brings no state tax, selling cost or income tax on heirs, so each case below
  // changes just what it tests.
  const auto cash_estate = [](Cents cash) {
    EstateInput in;
    in.state = "TX";
    in.cash_cents = cash;
    return in;
  };

  // No heir with a positive weight: one close-family "Heirs" gets everything.
  EstateInput none = cash_estate(100'000);
  none.state = "PA";
  none.heirs = {{"Ann", 0, false}, {"Ben", -5, false}};
  const EstateBreakdown everyone = estate_report(none);
  ASSERT_EQ(everyone.heirs.size(), 1u);
  EXPECT_EQ(everyone.heirs[0], (HeirShare{"Heirs", 10'000, 100'000, 4'500, 0, 95'500, 0}));

  // Weights 1 and 2.
  EstateInput thirds = cash_estate(100'000);
  thirds.heirs = {{"A", 1, true}, {"B", 2, true}};
  const EstateBreakdown split = estate_report(thirds);
  ASSERT_EQ(split.heirs.size(), 2u);
  EXPECT_EQ(split.heirs[0].share_bp, 3'333);
  EXPECT_EQ(split.heirs[1].share_bp, 6'667);
  // Rounding must not create or lose a cent: 33,333 + 66,667 is the whole estate.
  EXPECT_EQ(split.heirs[0].inherited_cents + split.heirs[1].inherited_cents, 100'000);
  EXPECT_EQ(split.heirs[1].inherited_cents, 66'667);

  // The federal exemption: married against single on 2,900,000,000 cents.
  EstateInput married = cash_estate(2'900'000'000);
  married.married = true;
  EXPECT_EQ(estate_report(married).federal_tax_cents, 0);
  EXPECT_EQ(estate_report(married).federal_exemption_cents, 3'000'000'000);
  // 40% of the 1,400,000,000 above the single exemption.
  EXPECT_EQ(estate_report(cash_estate(2'900'000'000)).federal_tax_cents, 560'000'000);

  // The federal tax is figured on what the state tax leaves.
  EstateInput vermont = cash_estate(2'000'000'000);
  vermont.state = "VT";
  const EstateBreakdown vt = estate_report(vermont);
  EXPECT_EQ(vt.state_tax_cents, 240'000'000);    // 16% of 15,000,000 dollars
  EXPECT_EQ(vt.federal_tax_cents, 104'000'000);  // 40% of 1,760,000,000 - 1,500,000,000
  EXPECT_EQ(vt.notes, (Notes{"VT estate tax brackets are smoothed, and its exemption is held in "
                             "today's dollars."}));

  // Debts beyond every bucket.
  EstateInput broke;
  broke.state = "TX";
  broke.deferred_cents = 10;
  broke.taxable_cents = 20;
  broke.roth_cents = 30;
  broke.real_estate_cents = 40;
  broke.cash_cents = 50;
  broke.debts_cents = 1'000;
  broke.final_return_tax_cents = 7;
  const EstateBreakdown drained = estate_report(broke);
  // Reports what was paid, not what was owed: the buckets hold 150 against debts of 1,000. Nothing
  // remains for the final return, which therefore shows 0 instead of 7.
  EXPECT_EQ(drained.debts_cents, 150);
  EXPECT_EQ(drained.final_return_cents, 0);
  EXPECT_EQ(drained.heirs_cents, 0);
  EXPECT_EQ(drained.heirs[0].net_cents, 0);
  // Must come out as a plain 0 even when nothing reaches the heirs.
  EXPECT_EQ(drained.heirs_share_of_intended, 0);
  EXPECT_EQ(drained.notes, (Notes{kDebtNote}));
  // Gives the full paying order for debts: cash, taxable, real, roth and last deferred. It differs
  // from the index order of the buckets.
  EXPECT_EQ(drained.links, (Links{{"cash", "debts", 50},
                                  {"taxable", "debts", 20},
                                  {"real", "debts", 40},
                                  {"roth", "debts", 30},
                                  {"deferred", "debts", 10}}));

  // The heirs' rate is held to 0.5, and so is what giving pre-tax money saves.
  EstateInput high_rate;
  high_rate.deferred_cents = 10'000;
  high_rate.charity_share = 0.5;
  high_rate.heir_income_tax_rate = 0.9;
  const EstateBreakdown capped = estate_report(high_rate);
  EXPECT_EQ(capped.charity_from_deferred_cents, 5'000);
  EXPECT_EQ(capped.giving_tax_saved_cents, 2'500);
  // Half of the 10,000 goes to charity and the other 5,000 is taxed at 0.5, not 0.9. The yearly
  // 500 below is a tenth of that 5,000 before income tax.
  EXPECT_EQ(capped.heir_income_tax_cents, 2'500);
  EXPECT_EQ(capped.heirs[0].ira_per_year_cents, 500);
  EXPECT_EQ(capped.heirs_cents, 2'500);
  EXPECT_EQ(capped.notes, (Notes{kIraNote}));

  // Negative money counts as 0; rates beyond their caps are held.
  EstateInput odd = cash_estate(-500);
  odd.real_estate_cents = 1'000;
  odd.selling_cost_rate = 3.0;  // held to 0.2
  odd.admin_rate = -1;
  odd.debts_cents = -100;
  // The negative cash must not reduce the estate: 1,000 of real estate less 20% selling cost
  // leaves 800.
  const EstateBreakdown held = estate_report(odd);
  EXPECT_EQ(held.assets, (std::vector<Cents>{0, 0, 0, 1'000, 0}));
  EXPECT_EQ(held.selling_cents, 200);
  EXPECT_EQ(held.admin_cents, 0);
  EXPECT_EQ(held.debts_cents, 0);
  EXPECT_EQ(held.heirs_cents, 800);
  EXPECT_TRUE(held.notes.empty());
}

}  // namespace
}  // namespace fin_plan::estate_report
