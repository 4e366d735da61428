#include "fin_plan/tax/state_schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace fin_plan::tax::state {
namespace {

using enum FilingStatus;

// A state entry: the required keys (deductions 0 and multiplier 1.0 unless the case's own keys
// give them), then the case's own keys.
std::string rules(const std::string& brackets, const std::string& extra = "") {
  std::string text = R"({"name":"T","kind":"progressive","brackets":)" + brackets +
                     R"(,"approximate":false,"notes":"n")";
  for (const char* key : {"std_single\":0", "std_joint\":0", "joint_multiplier\":1.0"}) {
    const std::string pair = std::string("\"") + key;
    if (extra.find(pair.substr(0, pair.find(':') + 1)) == std::string::npos) text += "," + pair;
  }
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// A year holding each entry under its code.
StateTaxYear data(std::initializer_list<std::pair<const char*, std::string>> states) {
  std::string text = R"({"year":2026,"source":"s","states":{)";
  bool first = true;
  for (const auto& [code, entry] : states) {
    if (!first) text += ",";
    first = false;
    text += "\"" + std::string(code) + "\":" + entry;
  }
  text += "}}";
  auto year = StateTaxYear::from_json(text);
  EXPECT_TRUE(year) << year.error().text() << "\n" << text;
  return year ? *std::move(year) : StateTaxYear{};
}

struct Case {
  const char* name;
  const char* code;
  FilingStatus filing;
  Cents income;
  Cents extra;
  StateTax expected;
};

void check(const StateTaxYear& year, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const auto got = state_tax(year, c.code, c.filing, c.income, c.extra);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(StateSchedule, LookupNoneStatesEmptyBracketsAndCredits) {
  const StateTaxYear year = data({
      {"CA", rules(R"([[0,0.01]])")},
      {"AK", R"({"name":"A","kind":"none","brackets":[[0,0.5]],"std_single":0,"std_joint":0,)"
             R"("joint_multiplier":1.0,"approximate":false,"notes":"n","credit_single":-500,)"
             R"("agi_floor_tax":[0,0.5]})"},
      {"EB", rules("[]", R"("std_single":100,"recapture":[0,10,1,[5],[5]])")},
      {"CR", rules(R"([[0,0.05]])", R"("credit_single":60000,"credit_joint":1000)")},
  });
  EXPECT_TRUE(state_tax(year, "ca", single, 100, 0));
  EXPECT_FALSE(state_tax(year, "C A", single, 100, 0));
  EXPECT_FALSE(state_tax(year, "", single, 100, 0));
  EXPECT_FALSE(state_tax(year, "ZZ", single, 100, 0));
  check(
      year,
      {
          {"none pays nothing whatever it holds", "AK", single, 100000000, 0, {0, 0}},
          {"none with a negative income", "AK", married_joint, -5, 0, {0, 0}},
          // No bands: taxable 1,000 - 100 = 900 at no rate, and the top-rate
          // recapture of an empty list is 0 too.
          {"empty brackets", "EB", single, 1000, 0, {0, 900}},
          // 5% of 1,000,000 is 50,000; a 60,000 credit leaves 0.
          {"a credit never goes below 0", "CR", head_of_household, 1000000, 0, {0, 1000000}},
          {"joint filers take their own credit", "CR", married_joint, 1000000, 0, {49000, 1000000}},
          {"extra deduction and negative income", "CR", married_joint, -100, 50, {0, 0}},
      });
}

TEST(StateSchedule, DeductionsExemptionStepsAndPhaseDown) {
  // Alabama-like bands: 2% to 500, 4% to 3,000, 5% above (cents here: 50,000 and 300,000).
  const std::string al_bands = R"([[0,0.02],[50000,0.04],[300000,0.05]])";
  const StateTaxYear year = data({
      {"AL", rules(al_bands, R"("std_single":300000,"std_joint":750000,"std_head":520000,)"
                             R"("std_phase_down":{"start_single":2600000,"end_single":3550000,)"
                             R"("floor_single":200000,"start_joint":2600000,"end_joint":3550000,)"
                             R"("floor_joint":400000,"floor_head":250000})")},
      {"FL", rules(R"([[0,0.05]])",
                   R"("std_single":100000,"std_phase_down":[1000000,2000000,500000,0,0,0])")},
      {"IL", rules(R"([[0,0.0495]])",
                   R"("std_single":300000,"std_phase_down":[25000000,25000001,0,0,0,0])")},
      {"SE",
       rules(R"([[0,0.05]])", R"("std_single":300000,"std_phase_down":[1000000,1000000,0,0,0,0])")},
      {"OH", rules(R"([[0,0.0],[2610000,0.0275]])",
                   R"("std_single":999,"exemption_steps":[[4000000,240000],[8000000,215000],)"
                   R"([74999900,190000]])")},
      {"ME",
       rules(R"([[0,0.05]])", R"("std_single":1500000,"std_phase_down":{"start_single":10000000,)"
                              R"("end_single":17500000,"floor_single":530000,"start_joint":0,)"
                              R"("end_joint":0,"floor_joint":0,"floor_fade_single":33345000,)"
                              R"("floor_fade_width":12500000})")},
  });
  check(year,
        {
            // Half way between start and end: 300,000 - 0.5 x (300,000 - 200,000) = 250,000;
            // taxable 2,825,000: 1,000 + 10,000 + 5% of 2,525,000 (126,250).
            {"AL single half way", "AL", single, 3075000, 0, {137250, 2825000}},
            // Heads fall from std_head toward floor_head: 520,000 - 0.5 x 270,000 = 385,000;
            // taxable 2,690,000: 11,000 + 5% of 2,390,000 (119,500).
            {"AL head half way", "AL", head_of_household, 3075000, 0, {130500, 2690000}},
            // At the end a head's deduction is floor_head: taxable 3,300,000, 11,000 + 150,000.
            {"AL head at the end", "AL", head_of_household, 3550000, 0, {161000, 3300000}},
            {"AL single at the start", "AL", single, 2600000, 0, {111000, 2300000}},
            // A floor above the deduction never raises it: taxable 1,400,000 and 2,900,000.
            {"floor above the deduction", "FL", single, 1500000, 0, {70000, 1400000}},
            {"floor above the deduction past the end", "FL", single, 3000000, 0, {145000, 2900000}},
            // End one cent above start: at the start the deduction stands ...
            {"IL at the start", "IL", single, 25000000, 0, {1222650, 24700000}},
            // ... a cent more and it is the floor, 0: 4.95% of 25,000,001 = 1,237,500.05.
            {"IL one cent above", "IL", single, 25000001, 0, {1237500, 25000001}},
            {"start equal to end changes nothing", "SE", single, 2000000, 0, {85000, 1700000}},
            // Exactly at the first bound: 240,000; taxable 3,760,000, 2.75% of 1,150,000.
            {"OH at the bound", "OH", single, 4000000, 0, {31625, 3760000}},
            // A cent above: 215,000; 2.75% of 1,175,001 = 32,312.53.
            {"OH a cent above the bound", "OH", single, 4000001, 0, {32313, 3785001}},
            // Above the last bound no exemption: 2.75% of 72,390,000.
            {"OH above the last bound", "OH", single, 75000000, 0, {1990725, 75000000}},
            // Joint filers get twice the step: taxable 3,520,000, 2.75% of 910,000.
            {"OH joint doubled", "OH", married_joint, 4000000, 0, {25025, 3520000}},
            // The floor fades from 33,345,000: half way through its 12,500,000 it is 265,000, and
            // past the end the deduction is the floor; 5% of 39,330,000.
            {"ME floor halved", "ME", single, 39595000, 0, {1966500, 39330000}},
            {"ME floor gone", "ME", single, 45845000, 0, {2292250, 45845000}},
            // The extra deduction comes off beside the deduction: 5% of 2,000,000 - 100,000 -
            // 100,000.
            {"extra deduction", "FL", single, 2000000, 100000, {90000, 1800000}},
        });
}

TEST(StateSchedule, JointMultiplierAndJointBrackets) {
  const std::string bands = R"([[0,0.01],[1000000,0.02]])";
  const StateTaxYear year = data({
      {"CA", rules(bands, R"("joint_multiplier":2.0)")},
      {"CB", rules(bands, R"("joint_multiplier":2.0,"joint_brackets":[[0,0.01],[1500000,0.03]])")},
      {"HH", rules(bands, R"("head_brackets":[[0,0.1]])")},
  });
  check(year,
        {
            // Doubled bounds: 1% of 2,000,000 and 2% of 1,000,000.
            {"multiplier doubles the bounds", "CA", married_joint, 3000000, 0, {40000, 3000000}},
            {"single filers keep the bounds", "CA", single, 3000000, 0, {50000, 3000000}},
            // Joint brackets are used as written: 1% of 1,500,000 and 3% of 1,500,000.
            {"joint brackets win", "CB", married_joint, 3000000, 0, {60000, 3000000}},
            {"head brackets", "HH", head_of_household, 1000, 0, {100, 1000}},
            {"separate filers use the brackets", "HH", married_separate, 1000, 0, {10, 1000}},
        });
  StateRules half;
  half.joint_multiplier = 1.5;
  EXPECT_EQ(scale_bracket_bounds({{0, 0.1}, {1234567, 0.2}, {-3, 0.3}}, half),
            (std::vector<Bracket>{{0, 0.1}, {1851851, 0.2}, {-5, 0.3}}));
  EXPECT_TRUE(scale_bracket_bounds({}, half).empty());
  // Rows are used in the order given; a row above the amount adds nothing.
  EXPECT_EQ(bracket_tax({{0, 0.1}, {500, 0.2}}, 400), 40);
  EXPECT_EQ(bracket_tax({{-100, 0.1}, {500, 0.2}}, 600), 50 + 20);
  EXPECT_EQ(bracket_tax({}, 600), 0);
}

TEST(StateSchedule, RecaptureAndMinimumTax) {
  // Bands 4% to 10,000, 6% to 20,000, 10% above (cents); recapture between 50,000 and 200,000.
  const std::string bands = R"([[0,0.04],[1000000,0.06],[2000000,0.10]])";
  const auto recapture = [&](const std::string& width, const std::string& tops) {
    return rules(bands, R"("recapture":{"agi_over":5000000,"agi_full":20000000,"phase_width":)" +
                            width + R"(,"tops_single":)" + tops + R"(,"tops_joint":[]})");
  };
  const StateTaxYear year = data({
      {"NA", recapture("1000000", "[1000000,2000000]")},
      {"NB", recapture("1000000", "[10000000]")},
      {"NC", recapture("50000000", "[1000000,20000000]")},
      {"VT", rules(R"([[0,0.01]])", R"("credit_single":10000,"agi_floor_tax":[15000000,0.03])")},
  });
  check(
      year,
      {
          // At agi_over nothing is taken back: 40,000 + 60,000 + 10% of 3,000,000.
          {"at agi_over", "NA", single, 5000000, 0, {400000, 5000000}},
          // Above agi_full all taxable income at the top rate.
          {"above agi_full", "NA", single, 25000000, 0, {2500000, 25000000}},
          // Both tops below the income (k = 2): the band tax 450,000 plus the first top's amount
          // (6% of 2,000,000 less its band tax 100,000: 20,000) plus the full gap to the second's
          // (10% of 2,000,000 less 100,000: 100,000), the share (5,500,000 - 2,000,000) / 1,000,000
          // held at 1: 450,000 + 20,000 + 80,000, all at 10%.
          {"past both tops", "NA", single, 5500000, 0, {550000, 5500000}},
          // k = 0: the flat tax at the first top's rate is 10% of 5,123,456 = 512,346 against the
          // band tax 412,346 (gap 100,000); share 123,456 / 1,000,000 used as 0.1235: + 12,350.
          {"four-decimal share", "NB", single, 5123456, 0, {424696, 5123456}},
          // k = 1: the first top's amount is 0 (4% of 1,000,000 less 40,000), the second's 100,000
          // (10% of 20,000,000 less 1,900,000); share 4,123,456 / 50,000,000 used as 0.0825.
          {"between two tops", "NC", single, 5123456, 0, {420596, 5123456}},
          {"no tops for joint filers", "NA", married_joint, 5500000, 0, {450000, 5500000}},
          // At agi_over the floor does not apply: 1% of 15,000,000 less the 10,000 credit.
          {"minimum tax at agi_over", "VT", single, 15000000, 0, {140000, 15000000}},
          // A cent above: at least 3% of 15,000,001 (450,000.03), then the credit comes off.
          {"minimum tax a cent above", "VT", single, 15000001, 0, {440000, 15000001}},
      });
}

TEST(StateSchedule, IncomeTablePath) {
  // Connecticut-like tables; the deduction, phase-down, minimum tax and credit are not used.
  const StateTaxYear year = data({
      {"CT", rules(R"([[0,0.02],[1000000,0.045]])",
                   R"("std_single":999999,"credit_single":5000,"agi_floor_tax":[0,0.9],)"
                   R"("std_phase_down":[0,1,0,0,1,0],)"
                   R"("agi_tables":{"exemption":{"single":[[0,1500000],[3000000,1400000],)"
                   R"([3100000,1300000]],"joint":[[0,3000000]]},)"
                   R"("addback":{"single":[[0,5000],[5000000,10000]],"joint":[[0,100]]},)"
                   R"("recapture":{"single":[[0,0],[8000000,20000]],"joint":[[0,0]]},)"
                   R"("credit":{"single":[[1500000,0.75],[2000000,0.5],[5000000,0.0]],)"
                   R"("joint":[]}})")},
  });
  check(
      year,
      {
          // A row's own income takes the previous row: exemption 1,500,000, taxable 1,500,000:
          // 20,000 + 4.5% of 500,000 = 42,500, add-back 5,000; credit 0.5 takes 23,750.
          {"at a row's income", "CT", single, 3000000, 0, {23750, 1500000}},
          // A cent above: exemption 1,400,000, taxable 1,600,001: 20,000 + 27,000.05, + 5,000 =
          // 52,000; half forgiven.
          {"a cent above", "CT", single, 3000001, 0, {26000, 1600001}},
          // At or below the credit table's first income all is forgiven (the add-back too).
          {"first credit row", "CT", single, 1500000, 0, {0, 0}},
          // Exemption 1,300,000; taxable 7,700,000: 20,000 + 301,500, + 10,000 + 20,000; credit 0.
          {"top rows", "CT", single, 9000000, 0, {351500, 7700000}},
          // The extra deduction comes off beside the exemption.
          {"extra deduction", "CT", single, 9000000, 700000, {320000, 7000000}},
          {"an empty credit list forgives all", "CT", married_joint, 3000000, 0, {0, 0}},
      });
}

TEST(StateScheduleDeathTest, FaultsOfTheData) {
  const StateTaxYear year = data({
      {"CT", rules(R"([[0,0.02]])",
                   R"("agi_tables":{"exemption":{"single":[[0,1]]},"addback":{"single":[]},)"
                   R"("recapture":{"single":[[0,0]]},"credit":{"single":[]}})")},
      {"NY", rules("[]", R"("recapture":[0,100,1,[5],[5]])")},
  });
  EXPECT_DEATH((void)state_tax(year, "CT", head_of_household, 100, 0), "no entry found for key");
  EXPECT_DEATH((void)state_tax(year, "CT", single, 100, 0), "empty income table");
  EXPECT_DEATH((void)state_tax(year, "NY", single, 50, 0), "empty schedule");
}

}  // namespace
}  // namespace fin_plan::tax::state
