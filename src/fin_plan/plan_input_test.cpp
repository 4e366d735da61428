/*
 * Checks the rules that turn a user's figures into the values a projection runs on: rounding and
 * ages, the glide path between stocks and bonds, the assumption table with its picks, and the
 * yearly spending path. Most tests walk a table of cases and stream the case's name or input, so a
 * failure says which row broke. ASSERT guards the places where later lines index or dereference
 * the result; EXPECT lets the remaining checks go on. Expected amounts are whole cents worked out
 * beforehand, so a change in rounding or in the order of steps shows up as a wrong cent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "fin_plan/amount_path.h"
#include "fin_plan/glide.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_plan {
namespace {

using namespace std::chrono;
// NaN compares false with everything, itself included, so it slips past a plain "below the minimum
// or above the maximum" test. The cases below pin what each function does with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a person whose birth date alone varies, so the age checks depend on nothing else. The
// date is not checked for validity here.
PlanPerson born(int y, unsigned m, unsigned d) {
  return {"p0", "A", fin_core::Day{year{y}, month{m}, day{d}}, false};
}

// Pins the small conversions that other code leans on: doubles to 32-bit integers, birth dates to
// ages, enums to their texts and back, and the defaults of a fresh input.
TEST(PlanInput, RoundingAgesAndTexts) {
  // Halves round away from zero on both sides, NaN becomes 0, and values beyond the 32-bit range
  // stop at its ends. The limits matter because casting an out-of-range double to an integer is
  // undefined behaviour in C++.
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{2.5, 3},
               {-2.5, -3},
               {66.49, 66},
               {kNaN, 0},
               {1e10, std::numeric_limits<std::int32_t>::max()},
               {2147483647.4, std::numeric_limits<std::int32_t>::max()},
               {-1e10, std::numeric_limits<std::int32_t>::min()},
               {-2147483648.0, std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(round_i32(c.in), c.out) << c.in;

  // Ages are taken on 31 December: a December birthday already counts in its year.
  EXPECT_EQ(age_in_year(born(1960, 12, 31), 2026), 66);
  // Born on the first or the last day of 1960, the person is 2026 - 1960 = 66 in both cases: month
  // and day play no part.
  EXPECT_EQ(age_in_year(born(1960, 1, 1), 2026), 66);
  // A year before the birth gives a negative age, 1959 - 1960 = -1. It is not raised to 0, so
  // callers have to expect it.
  EXPECT_EQ(age_in_year(born(1960, 6, 1), 1959), -1);

  for (auto order : {WithdrawalOrder::standard, WithdrawalOrder::traditional_first,
                     WithdrawalOrder::roth_first, WithdrawalOrder::blended}) {
    // The parse returns an optional, so a text that is not recognised fails here too: an empty
    // optional never equals a value.
    EXPECT_EQ(withdrawal_order_from_text(withdrawal_order_text(order)), order);
  }
  EXPECT_EQ(withdrawal_order_text(WithdrawalOrder::traditional_first), "traditional_first");
  EXPECT_EQ(account_kind_from_text("roth"), AccountKind::roth);
  // Texts are matched with their case, and an unknown one gives an empty optional rather than a
  // fallback kind.
  EXPECT_EQ(account_kind_from_text("Roth"), std::nullopt);
  EXPECT_EQ(spending_rule_from_text("guardrails"), SpendingRuleKind::guardrails);
  EXPECT_EQ(spending_rule_text(SpendingRuleKind::vpw), "vpw");

  // The stated defaults.
  const PlanInput input;
  EXPECT_EQ(input.spending_rule.kind(), SpendingRuleKind::fixed);
  EXPECT_EQ((SpendingRule{PercentSpending{}}).kind(), SpendingRuleKind::percent);
  // std::get throws if the variant holds another alternative, so this line also proves that the
  // guardrails rule was stored.
  EXPECT_EQ(std::get<GuardrailsSpending>(SpendingRule{GuardrailsSpending{}}.rule).band, 0.2);
  EXPECT_EQ(SurvivorPlan{}.final_cents, 1'500'000);
  EXPECT_EQ(input.returns.return_volatility, 0.11);
}

// Pins which message wins when several inputs are wrong, and where the accepted ranges end. Both
// ends count as valid: shares of 0 and 1, ages of 0 and 120, and a path that starts and ends at
// the same age.
TEST(Glide, ChecksInTheirOrder) {
  const char* shares = "Stock shares should be between 0 and 100 percent.";
  const char* order = "The glide path should end at or after the age it starts falling.";
  const char* ages = "Glide path ages should be between 0 and 120.";
  const struct {
    double start, end;
    std::int32_t start_age, end_age;
    const char* message;  // null: accepted
  } cases[] = {
      {1.2, 0.5, 70, 60, shares},  // the share is refused before the ages are looked at
      {0.6, -0.1, 60, 70, shares}, {kNaN, 0.5, 60, 70, shares}, {0.6, kNaN, 60, 70, shares},
      {0.8, 0.4, 70, 60, order},   {0.8, 0.4, -1, 60, ages},    {0.8, 0.4, 60, 121, ages},
      {0.0, 1.0, 0, 120, nullptr}, {0.8, 0.4, 65, 65, nullptr},
  };
  for (const auto& c : cases) {
    // An empty result means the path is accepted; otherwise it carries the message for the user.
    const auto got = validate_glide(c.start, c.end, c.start_age, c.end_age);
    if (c.message == nullptr) {
      EXPECT_EQ(got, std::nullopt) << c.start << " " << c.start_age;
    } else {
      // Wrapping the expected text in an optional string compares the characters; comparing bare
      // pointers would not.
      EXPECT_EQ(got, std::optional<std::string>(c.message)) << c.start << " " << c.start_age;
    }
  }
}

// Follows one chain: the stock share at an age gives the mix's expected return and its volatility
// scale, and those two turn a source return into the glide path's return.
TEST(Glide, SharesScaleAndReturn) {
  const GlideShares falling{0.8, 0.4, 60, 70};
  EXPECT_DOUBLE_EQ(glide_stock_share(falling, 50), 0.8);
  // Halfway from 60 to 70 the share is halfway too: 0.8 + (0.4 - 0.8) x 5/10 = 0.6. Before 60 and
  // after 70 it stays at the nearer end.
  EXPECT_DOUBLE_EQ(glide_stock_share(falling, 65), 0.6);
  EXPECT_DOUBLE_EQ(glide_stock_share(falling, 70), 0.4);
  EXPECT_DOUBLE_EQ(glide_stock_share(falling, 90), 0.4);
  // Equal ages: the start share strictly before, the end share from that age on.
  const GlideShares step{0.8, 0.4, 65, 65};
  // With equal ages there is no span to interpolate over, so the path becomes a step at 65.
  EXPECT_DOUBLE_EQ(glide_stock_share(step, 64), 0.8);
  EXPECT_DOUBLE_EQ(glide_stock_share(step, 65), 0.4);
  // Shares beyond 0..1 are clamped.
  EXPECT_DOUBLE_EQ(glide_stock_share({1.5, -0.5, 60, 70}, 60), 1.0);
  EXPECT_DOUBLE_EQ(glide_stock_share({1.5, -0.5, 60, 70}, 70), 0.0);

  const ReturnAssumptions r;
  // A 60/40 mix is the reference itself; all stocks is 0.17 against √0.0114696.
  EXPECT_DOUBLE_EQ(glide_volatility_scale({0.6, 0.6, 60, 70}, r, 65), 1.0);
  EXPECT_NEAR(glide_volatility_scale({1.0, 1.0, 60, 70}, r, 65), 1.5873576350969227, 1e-15);
  // 70% stocks: expected 0.3 x 0.015 + 0.7 x 0.05 + 0.04 - 0.036 = 0.0435, scale 1.140287...
  const GlideShares seventy{0.7, 0.7, 60, 70};
  // The source's 0.10 lies 0.06 above the assumed 0.04. That gap is scaled and put on the mix's
  // own expected return: 0.0435 + 1.140287 x 0.06 = 0.111917.
  EXPECT_NEAR(glide_return(seventy, r, 65, 0.10), 0.11191722377976226, 1e-15);
  // A return of -3.0 would scale to about -3.42. The result is held at -0.95, so a single year
  // cannot take the whole balance or turn it negative.
  EXPECT_DOUBLE_EQ(glide_return(seventy, r, 65, -3.0), -0.95);

  // Zero volatilities: a scale of 1, the source's return plus the mix's gap to 60/40.
  ReturnAssumptions still = r;
  // With both volatilities at 0 the 60/40 reference has none either, and the ratio would be 0/0.
  // The scale has to fall back to 1.
  still.stock_volatility = 0.0;
  still.bond_volatility = 0.0;
  EXPECT_EQ(glide_volatility_scale({1.0, 1.0, 60, 70}, still, 65), 1.0);
  // All stocks holds 0.4 more stock than the reference, which adds 0.4 x 0.035 = 0.014, so 0.07
  // becomes 0.084.
  EXPECT_NEAR(glide_return({1.0, 1.0, 60, 70}, still, 65, 0.07), 0.07 + 0.4 * (0.05 - 0.015),
              1e-15);
}

// The table must agree with the single-age functions row by row, so the checks recompute each
// figure instead of listing numbers.
TEST(Glide, PathTable) {
  const GlideShares falling{0.8, 0.4, 60, 70};
  const ReturnAssumptions r;
  // Both ages are included: 64 to 66 gives three rows, the first of them for 2026.
  const auto rows = glide_path_table(falling, r, 2026, 64, 66);
  ASSERT_EQ(rows.size(), 3U);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto age = static_cast<std::int32_t>(64 + i);
    EXPECT_EQ(rows[i].age, age);
    EXPECT_EQ(rows[i].year, 2026 + static_cast<std::int32_t>(i));
    EXPECT_DOUBLE_EQ(rows[i].stock_share, glide_stock_share(falling, age));
    EXPECT_DOUBLE_EQ(rows[i].expected_return, glide_expected_return(falling, r, age));
    // The row holds a volatility, not a scale: the scale times the default return volatility of
    // 0.11.
    EXPECT_DOUBLE_EQ(rows[i].volatility, glide_volatility_scale(falling, r, age) * 0.11);
  }
  // Four of the ten years are gone at 64: 0.8 - 0.4 x 4/10 = 0.64. The one literal here catches a
  // mistake that the table and the share function might have in common.
  EXPECT_DOUBLE_EQ(rows[0].stock_share, 0.64);
  // An until-age below the age gives the age's row alone.
  const auto one = glide_path_table(falling, r, 2026, 64, 40);
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0].age, 64);
  EXPECT_EQ(one[0].year, 2026);
}

// Builds a parameter from likelihoods alone, with labels o0, o1 and so on taken from the size
// before each push. The list must not be empty: make would then return an error, and dereferencing
// it is undefined.
params::Param make_param(std::vector<double> likelihoods) {
  std::vector<params::ParamOption> options;
  for (double l : likelihoods) options.push_back({"o" + std::to_string(options.size()), "", 0, l});
  return *params::Param::make("k", std::move(options));
}

// Covers the built-in table, then how likelihoods become weights and a default option, then
// inserting and looking up by key.
TEST(Params, TableWeightsAndDefaults) {
  const auto table = params::default_params();
  std::vector<std::string> keys;
  std::vector<std::string> defaults;
  for (const auto& [key, param] : table) {
    keys.push_back(key);
    ASSERT_EQ(param.options.size(), 3U);
    // In the built-in table the default option of every parameter is also its likeliest one;
    // changing a likelihood can break this.
    EXPECT_EQ(param.likeliest(), param.default_option);
    defaults.push_back(param.options[param.default_option].label);
  }
  // The table is walked in alphabetical key order, so this list also fails when a key is added or
  // renamed.
  EXPECT_EQ(keys, (std::vector<std::string>{"horizon_age", "real_return", "return_volatility",
                                            "spending_change", "ss_claim_age"}));
  EXPECT_EQ(defaults,
            (std::vector<std::string>{"Age 95", "Historical", "Balanced", "Flat", "Age 67"}));
  // The first star opens the lookup's result, the second reaches the parameter itself.
  const auto& spending = **table.entry("spending_change");
  EXPECT_EQ(spending.options[1].source, "Retiree spending typically falls ~1%/yr");
  EXPECT_EQ(spending.options[1].value, -0.01);
  EXPECT_EQ((**table.entry("return_volatility")).options[2].value, 0.07);
  EXPECT_EQ(table.entry("Real_return").error().text(), "unknown parameter 'Real_return'");

  // With no positive likelihood there is nothing to divide by, so the options share the weight
  // equally.
  EXPECT_EQ(make_param({0, 0, 0}).weights(), (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
  // A negative likelihood counts as 0, so the weights are 0/3 and 3/3. A NaN in the next line is
  // treated the same way, leaving 1/4 and 3/4.
  EXPECT_EQ(make_param({-1, 3}).weights(), (std::vector<double>{0, 1}));
  EXPECT_EQ(make_param({kNaN, 1, 3}).weights(), (std::vector<double>{0, 0.25, 0.75}));
  EXPECT_EQ(params::Param{}.weights(), std::vector<double>{});
  // Without options the likeliest index is still 0, which must not be used to index the empty
  // list.
  EXPECT_EQ(params::Param{}.likeliest(), 0U);
  // Ties name the first; a NaN never moves the choice.
  EXPECT_EQ(make_param({0.3, 0.5, 0.5}).default_option, 1U);
  EXPECT_EQ(make_param({0.3, 0.5, 0.5}).likeliest(), 1U);
  // Index 0 stays chosen although it holds the NaN, because 0.5 > NaN is false.
  EXPECT_EQ(make_param({kNaN, 0.5}).default_option, 0U);

  const auto empty = params::Param::make("k", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "parameter 'k' needs at least one option");

  // A parameter of the same key replaces the earlier one.
  params::Params mine;
  mine.insert(make_param({1}));
  mine.insert(make_param({1, 2}));
  EXPECT_EQ(mine.size(), 1U);
  EXPECT_EQ((**mine.entry("k")).options.size(), 2U);
}

// Applies picks to a plan and checks both outputs: the changed copy of the input and the resolved
// figures beside it.
TEST(Params, ApplyParams) {
  PlanInput base;
  base.start_year = 2026;
  base.people = {born(1961, 3, 1)};  // 65 on 31 December 2026
  base.spending_cents = 8'000'000;
  // The two claims start at different ages, so the checks can tell a claim that was overwritten
  // from one that was kept.
  base.claims = {{0, 3'000'000, 62}, {1, 1'000'000, 64}};
  const auto table = params::default_params();

  const struct {
    const char* name;
    params::Picks picks;
    // Spending is scaled by the yearly change over half the years left to the horizon, an average
    // of the drift. From 65 to 95 that is 15 years: 8,000,000 x 0.99^15 = 6,880,467.
    std::int32_t birth_year;  // 0: no people
    Cents spending;
    std::int32_t horizon;
  } cases[] = {
      {"no picks", {}, 1961, 8'000'000, 95},
      {"declines over 30 years", {{"spending_change", "Declines"}}, 1961, 6'880'467, 95},
      {"rises over 30 years", {{"spending_change", "Rises"}}, 1961, 9'287'752, 95},
      // Already 95 against a horizon of 90: one year, half a year's drift.
      {"past the horizon",
       {{"spending_change", "Declines"}, {"horizon_age", "Age 90"}},
       1931,
       7'959'899,
       90},
      // Without people the age is 50: 0.99^22.5.
      {"no people", {{"spending_change", "Declines"}}, 0, 6'380'899, 95},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's people from leaking into the next.
    PlanInput input = base;
    if (c.birth_year == 0) {
      input.people.clear();
    } else {
      input.people = {born(c.birth_year, 3, 1)};
    }
    const auto applied = params::apply_params(input, table, c.picks, true);
    ASSERT_TRUE(applied) << c.name;
    EXPECT_EQ(applied->input.spending_cents, c.spending) << c.name;
    EXPECT_EQ(applied->input.horizon_age, c.horizon) << c.name;
    // The horizon is reported twice, in the adjusted input and beside it, and the two must agree.
    EXPECT_EQ(applied->horizon_age, c.horizon) << c.name;
    EXPECT_EQ(applied->real_return, 0.04) << c.name;
    EXPECT_EQ(applied->volatility, 0.11) << c.name;
    EXPECT_EQ(applied->ss_claim_age, 67) << c.name;
    EXPECT_EQ(applied->input.claims[0].claim_age, 67) << c.name;
    EXPECT_EQ(applied->input.claims[1].claim_age, 67) << c.name;
    EXPECT_EQ(input.spending_cents, 8'000'000) << c.name;  // the input itself is untouched
  }

  // Claims keep their ages without claim_for_all; the returns change only on a glide path.
  const params::Picks picks = {
      {"ss_claim_age", "Age 70"}, {"real_return", "Optimistic"}, {"return_volatility", "Gentle"}};
  const auto kept = params::apply_params(base, table, picks, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->input.claims[0].claim_age, 62);
  EXPECT_EQ(kept->input.claims[1].claim_age, 64);
  EXPECT_EQ(kept->ss_claim_age, 70);
  EXPECT_EQ(kept->real_return, 0.06);
  EXPECT_EQ(kept->volatility, 0.07);
  // The picks are reported as 0.06 and 0.07, yet without a glide path the input's own return
  // assumptions stay at their defaults.
  EXPECT_EQ(kept->input.returns, ReturnAssumptions{});
  PlanInput glide = base;
  glide.glide_on = true;
  const auto gliding = params::apply_params(glide, table, picks, true);
  ASSERT_TRUE(gliding);
  EXPECT_EQ(gliding->input.returns.real_return, 0.06);
  EXPECT_EQ(gliding->input.returns.return_volatility, 0.07);
  // The picks replace the overall return and volatility; the stock return that the glide path
  // mixes with stays as it was.
  EXPECT_EQ(gliding->input.returns.stock_return, 0.05);
  EXPECT_EQ(gliding->input.claims[1].claim_age, 70);

  // Errors: the label compared byte for byte; the first parameter in resolution order wins.
  const struct {
    // Several rows hold two bad picks at once, to show which one is reported. A bad
    // spending_change pick loses to each of the other parameters it is paired with.
    params::Picks picks;
    const char* text;
  } errors[] = {
      {{{"real_return", "historical"}}, "parameter 'real_return' has no option 'historical'"},
      {{{"spending_change", "x"}, {"horizon_age", "Age 90 "}},
       "parameter 'horizon_age' has no option 'Age 90 '"},
      {{{"spending_change", "x"}, {"ss_claim_age", "y"}},
       "parameter 'ss_claim_age' has no option 'y'"},
      {{{"spending_change", "x"}, {"return_volatility", "y"}},
       "parameter 'return_volatility' has no option 'y'"},
      // A pick under a key no parameter has is refused, after the five in force.
      {{{"spending", "Rises"}}, "unknown parameter 'spending'"},
      {{{"spending", "Rises"}, {"real_return", "historical"}},
       "parameter 'real_return' has no option 'historical'"},
  };
  for (const auto& e : errors) {
    const auto applied = params::apply_params(base, table, e.picks, true);
    ASSERT_FALSE(applied) << e.text;
    EXPECT_EQ(applied.error().text(), e.text);
  }
  EXPECT_EQ(params::apply_params(base, table, {{"real_return", "historical"}}, true).error(),
            ParamError::no_option("real_return", "historical"));
  // Even without picks each parameter is looked up in the table, so an empty table fails at
  // real_return, the first one.
  EXPECT_EQ(params::apply_params(base, params::Params{}, {}, true).error(),
            ParamError::unknown("real_return"));
}

// Keeps the amounts and drops the years, so a whole path compares in one line; the years are
// checked separately.
std::vector<Cents> cents_of(const std::vector<YearAmount>& path) {
  std::vector<Cents> out;
  for (const auto& y : path) out.push_back(y.amount);
  return out;
}

// Pins how growth, a limit and dated changes combine year by year, and what happens at the ends of
// the integer ranges.
TEST(SpendingPath, GrowthLimitsAndChanges) {
  using C = std::vector<Cents>;
  const struct {
    const char* name;
    // The fields are the limit, the changes, the first amount and the yearly growth. The limit is
    // a ceiling while growth is positive and a floor while it is negative: 4,072,531 x 0.95 would
    // fall to 3,868,904 and is held at 4,000,000. An amount that starts beyond its limit stays
    // where it is.
    AmountPath path;
    std::int32_t first, last;
    // Changes need not be sorted by year, but within one year they act in the order listed.
    // Setting 3,000,000 and then stepping by 0.5 gives 4,500,000; the other way round, the set
    // wins with 3,000,000.
    C expected;
  } cases[] = {
      {"growth",
       {std::nullopt, {}, 5'000'000, 0.02},
       2026,
       2028,
       C{5'000'000, 5'100'000, 5'202'000}},
      {"ceiling",
       {5'150'000, {}, 5'000'000, 0.02},
       2026,
       2030,
       C{5'000'000, 5'100'000, 5'150'000, 5'150'000, 5'150'000}},
      {"held above the ceiling",
       {5'000'000, {}, 6'000'000, 0.02},
       2026,
       2028,
       C{6'000'000, 6'000'000, 6'000'000}},
      {"floor",
       {4'000'000, {}, 5'000'000, -0.05},
       2026,
       2032,
       C{5'000'000, 4'750'000, 4'512'500, 4'286'875, 4'072'531, 4'000'000, 4'000'000}},
      {"held below the floor",
       {4'000'000, {}, 3'000'000, -0.05},
       2026,
       2027,
       C{3'000'000, 3'000'000}},
      // The running amount is not rounded between years: 1, 1.4, 1.96, 2.744.
      {"unrounded between years", {std::nullopt, {}, 1, 0.4}, 2026, 2029, C{1, 1, 2, 3}},
      {"set fixes its own year",
       {std::nullopt, {{2027, 4'000'000, std::nullopt, std::nullopt}}, 5'000'000, 0.02},
       2026,
       2028,
       C{5'000'000, 4'000'000, 4'080'000}},
      {"step acts on the grown amount",
       {std::nullopt, {{2027, std::nullopt, 0.1, std::nullopt}}, 5'000'000, 0.02},
       2026,
       2028,
       C{5'000'000, 5'610'000, 5'722'200}},
      {"new growth from the next year",
       {std::nullopt, {{2027, std::nullopt, std::nullopt, 0.1}}, 5'000'000, 0.0},
       2026,
       2028,
       C{5'000'000, 5'000'000, 5'500'000}},
      {"negative set stays 0 until set again",
       {std::nullopt,
        {{2029, 1'000'000, std::nullopt, std::nullopt}, {2027, -5, std::nullopt, std::nullopt}},
        5'000'000,
        0.02},
       2026,
       2030,
       C{5'000'000, 0, 0, 1'000'000, 1'020'000}},
      {"set then step",
       {std::nullopt,
        {{2028, 1, std::nullopt, std::nullopt},
         {2027, 3'000'000, std::nullopt, std::nullopt},
         {2027, std::nullopt, 0.5, std::nullopt}},
        5'000'000,
        0.0},
       2026,
       2027,
       C{5'000'000, 4'500'000}},
      {"step then set",
       {std::nullopt,
        {{2027, std::nullopt, 0.5, std::nullopt}, {2027, 3'000'000, std::nullopt, std::nullopt}},
        5'000'000,
        0.0},
       2026,
       2027,
       C{5'000'000, 3'000'000}},
      {"change before the range acts in the first year",
       {std::nullopt, {{2000, 7'000'000, std::nullopt, std::nullopt}}, 5'000'000, 0.0},
       2026,
       2027,
       C{7'000'000, 7'000'000}},
      {"one year", {std::nullopt, {}, 5'000'000, 0.02}, 2026, 2026, C{5'000'000}},
      {"last before first", {std::nullopt, {}, 5'000'000, 0.02}, 2026, 2025, C{}},
      {"negative base", {std::nullopt, {}, -10, 0.0}, 2026, 2026, C{0}},
  };
  for (const auto& c : cases) {
    const auto path = spending_path(c.path, c.first, c.last);
    EXPECT_EQ(cents_of(path), c.expected) << c.name;
    // The years must run on without gaps from the first one.
    for (std::size_t i = 0; i < path.size(); ++i) {
      EXPECT_EQ(path[i].year, c.first + static_cast<std::int32_t>(i)) << c.name;
    }
  }

  // The year loop ends after the last 32-bit year.
  constexpr auto kLast = std::numeric_limits<std::int32_t>::max();
  // A counter that steps past the largest 32-bit year overflows, which is undefined for signed
  // integers, so the loop has to stop on reaching the last year.
  const auto end = spending_path({std::nullopt, {}, 100, 0.0}, kLast - 1, kLast);
  ASSERT_EQ(end.size(), 2U);
  EXPECT_EQ(end[1].year, kLast);
  // Growth past the 64-bit range saturates the reported cents.
  const auto huge =
      spending_path({std::nullopt, {}, std::numeric_limits<Cents>::max(), 1.0}, 2026, 2027);
  // Doubling the largest amount does not fit in 64 bits; the result stays at the maximum instead
  // of wrapping to a negative amount.
  EXPECT_EQ(huge[1].amount, std::numeric_limits<Cents>::max());
}

}  // namespace
}  // namespace fin_plan
