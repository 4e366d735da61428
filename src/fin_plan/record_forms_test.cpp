// The written forms of the plan and tool results against one golden table, and the readers of
// the plan arguments on the road command arguments take (a parsed value).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_plan/backtest/backtest_json.h"
#include "fin_plan/checkup_json.h"
#include "fin_plan/explorers_json.h"
#include "fin_plan/futures/futures_json.h"
#include "fin_plan/plan_json.h"
#include "fin_plan/tax/tax_json.h"
#include "fin_plan/tools_json.h"

namespace fin_plan {
namespace {

// JSON has no number for this value, and the tests below expect null in its place. It is also
// unequal to itself, so a record that holds it cannot be checked with ==.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- Fixtures ---------------------------------------------------------------------------------

QuickPlanResult lasting_plan() {
  // depleted_year stays unset, and the value-form test below relies on that when it expects null.
  // The alerts use four different severities, so the spelling of each appears in the text.
  QuickPlanResult r;
  r.success_rate = 0.875;
  r.p10_cents = 1;
  r.p50_cents = 2;
  r.p90_cents = 3;
  // Filled by position: a field inserted or moved in PlanYear would shift these values, and where
  // the types still convert the compiler would not object.
  r.years = {PlanYear{2026, 40, 100, 50, 10, 90, 100, 110, 200, 8, 0.22, 300, 0, 40, 0, 0}};
  r.histogram = {{-5, 10, 3}};
  r.runs = 500;
  r.seed = kPlanSeed;
  r.real_return = 0.04;
  r.volatility = 0.12;
  r.horizon_age = 95;
  r.ss_claim_age = 67;
  r.milestones = {{"fi", "Work optional", 2040, 54}};
  r.legacy = {600, 500, 40, 30, 20, 510};
  r.alerts = {{"on_track", AlertSeverity::good, "On track."},
              {"rmd", AlertSeverity::info, "RMDs start."},
              {"low", AlertSeverity::warn, "Thin margin."},
              {"out", AlertSeverity::danger, "Runs out."}};
  r.self_employed_limits = {{"Consulting", 1'000, 900, 186, 50}};
  return r;
}

// A run that found nothing: every list empty, the success rate not a number.
QuickPlanResult empty_plan() {
  QuickPlanResult r;
  r.success_rate = nan;
  r.depleted_year = 2051;
  // Infinity is tried beside not-a-number because JSON can express neither.
  r.real_return = std::numeric_limits<double>::infinity();
  return r;
}

// Builds one trial in either of two shapes. One that ran out ends at 0 and has a depletion year
// and age; one that lasted leaves both unset and has no balances. The year and age agree with the
// reply below: 40 in 2026 is 74 in 2060.
futures::FutureTrial trial(std::uint64_t number, double percentile, bool ran_out) {
  futures::FutureTrial t;
  t.trial = number;
  t.percentile = percentile;
  t.final_cents = ran_out ? 0 : 9'000;
  if (ran_out) {
    t.depleted_year = 2060;
    t.depleted_age = 74;
  }
  // Both branches of the conditional must be expressions of one type, so the vectors are spelled
  // out; bare braces are not allowed there.
  t.balances = ran_out ? std::vector<Cents>{500, 0} : std::vector<Cents>{};
  t.average_return = 0.05;
  t.early_return = 0.05;
  t.worst_return = -0.25;
  t.worst_year = 2027;
  return t;
}

futures::FuturesReply futures_reply() {
  futures::FuturesReply reply;
  reply.example = true;
  // A reference into the reply, so what is set through s is part of the value returned.
  futures::SimulatedFutures& s = reply.futures;
  s.runs = 500;
  // The pretty-text test spells this seed out as 20260101, so a change to the constant has to be
  // made there too.
  s.seed = kPlanSeed;
  s.success_rate = 0.5;
  s.real_return = 0.04;
  s.volatility = 0.12;
  s.horizon_age = 95;
  s.start_year = 2026;
  s.start_age = 40;
  s.groups = {{"Ran out of money", true, 0, 0, {0}}, {"$0 to $9", false, 0, 900, {}}};
  s.futures = {trial(2, 0.0, true), trial(1, 100.0, false)};
  // These are places in the list above, not trial numbers: place 1 holds trial 1 at percentile
  // 100, and place 0 holds trial 2 at percentile 0.
  s.best = 1;
  s.median = 1;
  s.worst = 0;
  s.depletion_ages = {{74, 1}};
  s.median_depletion_age = 74;
  s.typical_early_return = 0.05;
  return reply;
}

// Nothing ran out: no depletion ages, the median age null.
futures::SimulatedFutures none_ran_out() {
  futures::SimulatedFutures s;
  s.runs = 1;
  s.seed = 3;
  s.groups = {{"$0 to $90", false, 0, 9'000, {0}}};
  s.futures = {trial(1, 50.0, false)};
  return s;
}

futures::FutureStory story() {
  futures::FutureStory s;
  s.summary = trial(1, 50.0, false);
  s.rows = {{2026, 40, -0.1, 1'000, 200, 300, 40, 140, 760, true}};
  s.story = {"A rough start.", "It recovers."};
  return s;
}

Backtest one_window_backtest() {
  Backtest b;
  b.stock_share = 1.5;  // as asked; the replay held it to 1
  b.years = 30;
  b.success_rate = 1.0;
  b.first_year = 1928;
  b.last_year = 2025;
  b.windows = {{1966, true, 12'345, std::nullopt, 0.031}};
  b.worst = {1966};
  return b;
}

Backtest no_window_backtest() {
  Backtest b;
  b.stock_share = 0.6;
  // Longer than the record itself: 1928 to 2025 is 98 years, so no window of 120 fits and both
  // lists stay empty.
  b.years = 120;
  b.first_year = 1928;
  b.last_year = 2025;
  return b;
}

StressReport stress_report() {
  StressReport r;
  r.retire_year = 2051;
  r.base_return = 0.04;
  // One scenario lasts and the other runs out in 2070, so the text has to show the year both
  // absent and present.
  r.rows = {{"steady", "Steady returns", "4.0% a year after inflation, every year", true,
             std::nullopt, 7'000},
            {"crash", "A crash the year you retire", "Investments fall 30%", false, 2070, 0}};
  return r;
}

Checkup checkup() {
  Checkup c;
  c.total_cents = 10'000;
  c.mix = {{Class::stock, 0.7, 0.6},
           {Class::bond, 0.2, 0.3},
           {Class::cash, 0.1, 0.1},
           {Class::other, 0.0, 0.0}};
  // The figures agree with one another: stock is 0.7 against a target of 0.6, and a fee of 0.004
  // on 10,000 cents is 40 cents a year.
  c.stock_gap = 0.1;
  c.weighted_fee = 0.004;
  c.yearly_fee_cents = 40;
  c.fee_cost_20y_cents = 1'100;
  c.flags = {{"ACME", 0.3, "One company is 30% of your holdings."}};
  return c;
}

params::Assumption assumption() {
  // The numbers after each rate belong together: 1.0 and 3.0 out of a total of 4 give 0.25 and
  // 0.75.
  return {"real_return",
          {{"Low", 0.02, 1.0, 0.25, "Bond-heavy history"},
           {"Typical", 0.04, 3.0, 0.75, "Long-run average"}},
          "Low",
          true};
}

Holding bare_holding() {
  // The four optional fields are absent. The holding is also written, read back and compared with
  // ==, so a not-a-number here would make that comparison fail.
  return {"Fund",       1'000,        Class::bond,  5,           false,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Three break-evens: one found, one never reached (absent) and one not a number; the last two
// are both written as null.
SsExplore claim_ages() {
  SsExplore s;
  s.rows = {{62, {1'680'000, 1'760'000}, 86'000'000, 40'000, 0.9, std::nullopt},
            {70, {}, 0, 0, nan, 2070}};
  s.break_evens = {{62, 67, 78.67}, {67, 70, std::nullopt}, {62, 70, nan}};
  return s;
}

std::vector<RothOption> roth_options() {
  return {{"No conversions", 0, 120'000, 900'000, 800'000, 0.95, std::nullopt},
          {"Fill the 12% bracket", 50'000, 110'000, 950'000, 870'000, 0.9, 2061}};
}

TaxPlanSearch tax_plan() {
  TaxPlanSearch t;
  t.rows = {{"roth_first", "No conversions", 120'000, 800'000, 0.95, true},
            {"blended", "Fill the 22% bracket", 100'000, 850'000, 0.94, false}};
  // Differs from the number of rows, so the text shows that the count is a field of its own and
  // not the length of the list.
  t.tried = 20;
  return t;
}

// The calculator's own reply, so the order of the two options is the one it makes.
std::vector<SeppOption> sepp_options() {
  // ASSERT cannot be used in a function that returns a value. A refusal is therefore recorded with
  // EXPECT and an empty list returned, which lets the remaining records still be compared.
  auto options = sepp(10'000'000, 50, 0.05);
  EXPECT_TRUE(options.has_value());
  return options.value_or(std::vector<SeppOption>{});
}

// --- The golden table -------------------------------------------------------------------------

struct Written {
  // Looks up the golden line. The table is cut at the first space, so a name must not contain one,
  // and two records must not share a name.
  std::string name;
  std::string text;
};

// Each entry needs exactly one line in the golden file, since the test compares the counts as
// well. Names ending in "/value" go through json_to_value first, so their members are written in
// byte order and not in the order of declaration.
std::vector<Written> written_forms() {
  using fin_json::json_to_text;
  // All four optional fields are set, one of them to not-a-number, which in the record is a
  // different state from absent.
  const Holding priced{"Fund", 1'000, Class::bond, 5, true, "BND", nan, 100, "2026-03-02"};
  return {
      {"QuickPlanResult/lasting", json_to_text(lasting_plan())},
      {"QuickPlanResult/empty", json_to_text(empty_plan())},
      {"QuickPlanResult/value", json_to_text(fin_json::json_to_value(lasting_plan()))},
      {"Assumptions", json_to_text(std::vector<params::Assumption>{assumption()})},
      {"FuturesReply", json_to_text(futures_reply())},
      {"SimulatedFutures/none-ran-out", json_to_text(none_ran_out())},
      {"FutureStory", json_to_text(story())},
      {"Backtest/one-window", json_to_text(one_window_backtest())},
      {"Backtest/no-window", json_to_text(no_window_backtest())},
      {"BacktestCompareRows",
       json_to_text(std::vector<BacktestCompareRow>{{0.6, 0.95, 1966, 0, 5'000}})},
      {"BootstrapResult", json_to_text(BootstrapResult{0.9, 1, 2, 3, 1'000, 5, 0.6})},
      {"StressReport", json_to_text(stress_report())},
      {"RentVsBuy/never-ahead", json_to_text(RentVsBuy{10, 100, 200, -100, 2'500, std::nullopt})},
      {"RentVsBuy/ahead", json_to_text(RentVsBuy{10, 300, 200, 100, 2'500, 7})},
      {"AcaEstimate", json_to_text(AcaEstimate{900'000, 250.5, 300'000, 600'000, 300'000, 150'000,
                                               8'000'000, false})},
      {"CareCost", json_to_text(CareCost{10'800'000, true})},
      {"EsppPurchase", json_to_text(equity::EsppPurchase{8'500, 11, 650, 16'500})},
      {"RsuVest", json_to_text(equity::RsuVest{100'000, 32'000, 4, 6, 8'000})},
      {"Checkup", json_to_text(checkup())},
      {"Holding/bare", json_to_text(bare_holding())},
      {"Holding/priced", json_to_text(priced)},
      {"SafeSpend", json_to_text(SafeSpend{0.9, 4'560'000, 5'000'000, false, true})},
      {"SafeSpend/value",
       json_to_text(fin_json::json_to_value(SafeSpend{0.5, 0, 5'000'000, true, false}))},
      {"SsExplore", json_to_text(claim_ages())},
      {"SsExplore/value", json_to_text(fin_json::json_to_value(claim_ages()))},
      {"RothOptions", json_to_text(roth_options())},
      {"RothOptions/value", json_to_text(fin_json::json_to_value(roth_options()))},
      {"TaxPlanSearch", json_to_text(tax_plan())},
      {"SeppOptions", json_to_text(sepp_options())},
  };
}

std::map<std::string, std::string> golden_table() {
  // The macro has to be a string literal, because it is joined to the file name at compile time.
  // Binary mode keeps the bytes as they are, with no translation of line ends.
  std::ifstream in(VANTRY_TESTDATA "/plan_record_forms.txt", std::ios::binary);
  // If the file cannot be opened the table comes back empty, and each record then also reports
  // that it has no golden line.
  EXPECT_TRUE(in) << "plan_record_forms.txt";
  std::map<std::string, std::string> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    // Only the first space separates, so spaces inside the text survive. A line without a space
    // becomes a name with empty text. For a repeated name the later line wins, which also makes
    // the table smaller than the file.
    table[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return table;
}

// Looks at every record before it ends, so a single run shows all the differences and not just the
// first.
TEST(PlanRecordForms, EachRecordWritesItsGoldenText) {
  const auto golden = golden_table();
  const auto written = written_forms();
  std::string all;
  for (const Written& w : written) {
    // Has the same layout as the golden file, a name, a space and the text, so the printed output
    // can be compared with it line by line.
    all += w.name + " " + w.text + "\n";
    const auto it = golden.find(w.name);
    if (it == golden.end()) {
      // Recorded without ending the test, and skipped because there is no text to compare with.
      ADD_FAILURE() << "no golden line for " << w.name;
      continue;
    }
    EXPECT_EQ(w.text, it->second) << w.name;
  }
  // Covers the opposite gap: the loop finds a record without a golden line, the count finds a
  // golden line without a record.
  EXPECT_EQ(golden.size(), written.size()) << "every golden line has its case";
  // Also true for failures recorded inside the helpers, such as a golden file that did not open.
  if (HasFailure()) std::cout << "written:\n" << all;
}

TEST(PlanRecordForms, PrettyTextKeepsTheDeclarationOrder) {
  // The same writer in its other style: the futures reply's first keys, one per line.
  const std::string pretty = fin_json::json_to_pretty_text(futures_reply());
  // Just the beginning is compared. The two default keys appear although the fixture never sets
  // them, and they come before the fixture's own runs and seed.
  const std::string start =
      "{\n  \"example\": true,\n  \"defaultRuns\": 500,\n  \"defaultSeed\": 20260101,\n"
      "  \"runs\": 500,\n  \"seed\": 20260101,\n";
  EXPECT_EQ(pretty.substr(0, start.size()), start);
}

TEST(PlanRecordForms, ValueFormHoldsTheMembersInByteOrder) {
  const fin_json::Value value = fin_json::json_to_value(lasting_plan());
  ASSERT_TRUE(value.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  // Byte order decides between names that begin alike: "seed" comes before "selfEmployedLimits"
  // because e is below l, and "ssClaimAge" before "successRate" because s is below u.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "alerts", "depletedYear", "histogram", "horizonAge", "legacy", "milestones",
                      "p10Cents", "p50Cents", "p90Cents", "realReturn", "runs", "seed",
                      "selfEmployedLimits", "ssClaimAge", "successRate", "volatility", "years"}));
  // An unset optional is kept as a member holding null; it is not left out of the object.
  EXPECT_TRUE(value.find("depletedYear")->is_null());
  // Not finite on this road too.
  EXPECT_TRUE(fin_json::json_to_value(empty_plan()).find("successRate")->is_null());
}

// --- Readers ----------------------------------------------------------------------------------

// What a command's argument reader makes of the text: "ok" or the reader's error.
template <class T>
std::string read(std::string_view text, T* out = nullptr) {
  // Works in two stages, text to value and value to record. The prefix marks a failure of the
  // first, so faulty JSON in a test case cannot pass for a refusal by the record's reader.
  auto value = fin_json::json_read_value(text);
  if (!value) return "parse: " + value.error().text();
  auto record = fin_json::json_from_value<T>(*value);
  if (!record) return fin_json::json_error_text(record.error());
  // Written on success only, so after a refusal the caller's record keeps what it held before.
  if (out != nullptr) *out = std::move(*record);
  return "ok";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The object of the fields in their order; a field set to "" is left out, a new key is added at
// the end.
std::string object_of(Fields fields, const Fields& changes = {}) {
  // The fields were taken by value, so the changes are made to a copy and the shared constants
  // stay as they are.
  for (const auto& [key, value] : changes) {
    auto it =
        std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
    if (it == fields.end()) {
      fields.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
  std::string text = "{";
  for (const auto& [key, value] : fields) {
    // Empty means no value at all. An empty JSON string has to be passed with its own quotes, as
    // does any other text, because values are inserted as raw JSON.
    if (value.empty()) continue;
    // Looks at what has been written and not at the position in the list, so leaving out the first
    // field does not produce a leading comma.
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + value;
  }
  return text + "}";
}

// The thirteen required figures of a quick plan.
const Fields quick_fields = {{"currentYear", "2026"},     {"age", "40"},
                             {"retireAge", "65"},         {"filing", "\"single\""},
                             {"state", "\"TX\""},         {"salaryCents", "100"},
                             {"contributionCents", "10"}, {"spendingCents", "50"},
                             {"cashCents", "1"},          {"taxableCents", "2"},
                             {"traditionalCents", "3"},   {"rothCents", "4"},
                             {"ssAnnualCents", "5"}};

std::string quick(const Fields& changes = {}) {
  // With no changes this is the smallest object the reader accepts: picks and runs are not among
  // the fields.
  return object_of(quick_fields, changes);
}

// The same thirteen figures by position. The closing bracket is left off so that a test can end
// the array there or add picks and runs first.
constexpr std::string_view quick_array = "[2026,40,65,\"single\",\"TX\",100,10,50,1,2,3,4,5";
constexpr std::string_view filing_texts =
    "expected one of `single`, `married_joint`, `married_separate`, `head_of_household`";

struct Case {
  std::string name;
  std::string text;
  std::string expected;  // "ok" or the error text
};

template <class T>
void expect_reads(const std::vector<Case>& cases) {
  // Compares the complete error text, so a change of wording in the reader shows up here, with the
  // case's name and its JSON.
  for (const Case& c : cases) EXPECT_EQ(read<T>(c.text), c.expected) << c.name << ": " << c.text;
}

TEST(PlanArgumentForms, QuickPlanRequestReadsAndRefuses) {
  using quickplan::QuickPlanRequest;
  // Thirteen of the fifteen fields are required, so an array of twelve is too short and one of
  // sixteen too long. Whole-number fields refuse 100.0 as well as 1.5, and when both filing and
  // state are missing the error names filing alone.
  expect_reads<QuickPlanRequest>({
      {"runs 0", quick({{"runs", "0"}}), "ok"},
      {"runs -1", quick({{"runs", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {"runs 1.0", quick({{"runs", "1.0"}}), "invalid type: floating point `1.0`, expected u64"},
      {"picks null", quick({{"picks", "null"}}), "invalid type: null, expected a map"},
      {"picks holding a number", quick({{"picks", R"({"real_return":1})"}}),
       "invalid type: integer `1`, expected a string"},
      {"filing Single", quick({{"filing", "\"Single\""}}),
       "unknown variant `Single`, " + std::string(filing_texts)},
      {"filing with a space", quick({{"filing", "\"married joint\""}}),
       "unknown variant `married joint`, " + std::string(filing_texts)},
      {"filing object holding 1", quick({{"filing", R"({"single":1})"}}),
       "invalid type: integer `1`, expected unit"},
      {"filing a number", quick({{"filing", "2"}}),
       "invalid type: integer `2`, expected string or map"},
      {"filing and state missing", quick({{"filing", ""}, {"state", ""}}),
       "missing field `filing`"},
      {"salary 1.5", quick({{"salaryCents", "1.5"}}),
       "invalid type: floating point `1.5`, expected i64"},
      {"salary 100.0", quick({{"salaryCents", "100.0"}}),
       "invalid type: floating point `100.0`, expected i64"},
      {"salary as text", quick({{"salaryCents", "\"100\""}}),
       "invalid type: string \"100\", expected i64"},
      {"age past 32 bits", quick({{"age", "3000000000"}}),
       "invalid value: integer `3000000000`, expected i32"},
      {"a text", "\"plan\"", "invalid type: string \"plan\", expected struct QuickPlanRequest"},
      {"null", "null", "invalid type: null, expected struct QuickPlanRequest"},
      {"array of twelve", "[2026,40,65,\"single\",\"TX\",100,10,50,1,2,3,4]",
       "invalid length 12, expected struct QuickPlanRequest with 15 elements"},
      {"array of sixteen", std::string(quick_array) + ",{},7,8]",
       "invalid length 16, expected fewer elements in array"},
  });

  // What the accepted forms read as.
  QuickPlanRequest plain;
  ASSERT_EQ(read(quick(), &plain), "ok");
  // The reader supplies 500 when runs is left out; a QuickPlanRequest made in code starts at 0.
  EXPECT_EQ(plain.runs, 500U);
  EXPECT_TRUE(plain.picks.empty());
  EXPECT_EQ(plain.filing, FilingStatus::single);
  EXPECT_EQ(plain.ss_annual_cents, 5);

  QuickPlanRequest same;
  // An unknown key is ignored, and an empty picks object equals a missing one.
  ASSERT_EQ(read(quick({{"note", "\"ignored\""}, {"picks", "{}"}}), &same), "ok");
  EXPECT_EQ(same, plain);
  ASSERT_EQ(read(std::string(quick_array) + "]", &same), "ok");
  EXPECT_EQ(same, plain);

  QuickPlanRequest full;
  ASSERT_EQ(read(std::string(quick_array) + R"(,{"horizon_age":"Long"},0])", &full), "ok");
  // A zero that was given is kept; 500 replaces only a missing value.
  EXPECT_EQ(full.runs, 0U);
  EXPECT_EQ(full.picks, (params::Picks{{"horizon_age", "Long"}}));
  // A filing status may also be an object whose single key is the name, with null as its value.
  // The table above shows the same form refused when it holds 1.
  ASSERT_EQ(read(quick({{"filing", R"({"married_joint":null})"}}), &full), "ok");
  EXPECT_EQ(full.filing, FilingStatus::married_joint);
}

// Listed in the order of the array form, which the test below uses to check that both forms read
// as the same request.
const Fields rent_fields = {
    {"priceCents", "40000000"}, {"downPaymentCents", "8000000"}, {"mortgageRateBp", "650"},
    {"mortgageYears", "30"},    {"carryingBp", "150"},           {"upkeepBp", "100"},
    {"appreciationBp", "300"},  {"sellingCostBp", "600"},        {"monthlyRentCents", "250000"},
    {"rentGrowthBp", "300"},    {"investReturnBp", "500"},       {"years", "10"}};

TEST(PlanArgumentForms, RentVsBuyRequestHasTwelveRequiredFields) {
  // With the first and the last field both missing, the error names priceCents, the first one. The
  // array form needs all twelve elements, because this request has no optional ones at its end.
  expect_reads<Request>({
      {"mortgage years 30.5", object_of(rent_fields, {{"mortgageYears", "30.5"}}),
       "invalid type: floating point `30.5`, expected i32"},
      {"null rate", object_of(rent_fields, {{"upkeepBp", "null"}}),
       "invalid type: null, expected i64"},
      {"without years", object_of(rent_fields, {{"years", ""}}), "missing field `years`"},
      {"without the first and the last",
       object_of(rent_fields, {{"years", ""}, {"priceCents", ""}}), "missing field `priceCents`"},
      {"array of eleven", "[1,2,3,4,5,6,7,8,9,10,11]",
       "invalid length 11, expected struct Request with 12 elements"},
      {"a number", "5", "invalid type: integer `5`, expected struct Request"},
  });
  Request with_note;
  ASSERT_EQ(read(object_of(rent_fields, {{"note", "\"x\""}}), &with_note), "ok");
  Request by_position;
  ASSERT_EQ(read("[40000000,8000000,650,30,150,100,300,600,250000,300,500,10]", &by_position),
            "ok");
  EXPECT_EQ(with_note.price_cents, 40'000'000);
  EXPECT_EQ(with_note.years, 10);
  // Comparing the written text covers all the fields that are written, beyond the two checked by
  // hand above. The extra note must leave no trace in it.
  EXPECT_EQ(fin_json::json_to_text(fin_json::json_to_value(with_note)),
            fin_json::json_to_text(fin_json::json_to_value(by_position)));
}

TEST(PlanArgumentForms, HoldingHasThreeRequiredFieldsAndDefaults) {
  // Name, value and class are required. singleStock may be left out, but null is refused: having a
  // default does not make a field optional in that sense.
  expect_reads<Holding>({
      {"class bonds", R"({"name":"F","valueCents":1,"class":"bonds"})",
       "unknown variant `bonds`, expected one of `stock`, `bond`, `cash`, `other`"},
      {"value 100.0", R"({"name":"F","valueCents":100.0,"class":"bond"})",
       "invalid type: floating point `100.0`, expected i64"},
      {"without class", R"({"name":"F","valueCents":1})", "missing field `class`"},
      {"array of two", R"(["F",1])", "invalid length 2, expected struct Holding with 9 elements"},
      {"null single stock", R"({"name":"F","valueCents":1,"class":"bond","singleStock":null})",
       "invalid type: null, expected a boolean"},
  });
  // An empty list is a valid argument, while null does not stand for one. An error inside the list
  // reads the same as for a single holding.
  expect_reads<std::vector<Holding>>({
      {"empty list", "[]", "ok"},
      {"null list", "null", "invalid type: null, expected a sequence"},
      {"a text in the list", R"(["F"])", "invalid type: string \"F\", expected struct Holding"},
  });

  Holding least;
  ASSERT_EQ(read(R"({"name":"F","valueCents":1,"class":"cash"})", &least), "ok");
  // The fields that were left out read as 0, false and absent.
  EXPECT_EQ(least, (Holding{"F", 1, Class::cash, 0, false, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt}));
  Holding back;
  // Takes the writer's own output back in, so absent fields must still be absent after the round
  // trip.
  ASSERT_EQ(read(fin_json::json_to_text(bare_holding()), &back), "ok");
  EXPECT_EQ(back, bare_holding());
  Holding shares;
  // Seven of nine elements are enough, because the last two have defaults. The null in sixth place
  // reads as absent, and the whole number 3 is accepted for a floating-point field, although 100.0
  // is refused for a whole-number one.
  ASSERT_EQ(read(R"(["F",1,{"stock":null},7,true,null,3])", &shares), "ok");
  EXPECT_EQ(shares, (Holding{"F", 1, Class::stock, 7, true, std::nullopt, 3.0, std::nullopt,
                             std::nullopt}));
}

// The tax tools declare these; the cases of the plan argument tables hold for them as they are.
TEST(PlanArgumentForms, TaxToolArgumentsKeepTheirDeclaredForms) {
  expect_reads<tax::YearIncome>({
      {"year past 32 bits", R"({"year":3000000000,"agiCents":1})",
       "invalid value: integer `3000000000`, expected i32"},
      {"extra key", R"({"year":2026,"agiCents":1,"note":"x"})", "ok"},
  });
  expect_reads<tax::PriorYearTax>({
      {"only the tax", R"({"totalTaxCents":100})", "missing field `agiCents`"},
  });
  // All three fields are required, so an array that stops before the state is refused.
  expect_reads<tax::TaxRequest>({
      {"array of two", R"([100,"single"])",
       "invalid length 2, expected struct TaxRequest with 3 elements"},
      {"filing as an object", R"({"wagesCents":1,"filing":{"married_joint":null},"state":"TX"})",
       "ok"},
  });
}

}  // namespace
}  // namespace fin_plan
