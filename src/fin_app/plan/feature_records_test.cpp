// The JSON forms of the records of the goal, debt, loan, estate and survivor pages, and the
// pair entries of stored lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/books/categories.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/budgets/budget_kinds_json.h"
#include "fin_app/budgets/budget_plan_json.h"
#include "fin_app/household/timeline.h"
#include "fin_app/plan/debts.h"
#include "fin_app/plan/estate.h"
#include "fin_app/plan/goals.h"
#include "fin_app/plan/student_loans.h"
#include "fin_app/plan/survivor.h"
#include "fin_core/money.h"
#include "fin_json/test_roads.h"
#include "fin_plan/checkup.h"
#include "fin_plan/estate_report.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/tax/tax_json.h"

namespace fin_app {
namespace {

using fin_json::test_roads::text_road;
using fin_json::test_roads::value_road;

// What a record reads to and writes back as on one road: the compact text, or the error.
template <class T>
std::string text_rewrite(std::string_view text) {
  // The record is read straight from the text, so an error can name the line and column where
  // reading stopped.
  auto read = fin_json::json_from_text<T>(text);
  return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
}
// Parses to a value first and reads the record from that. The value has no positions to report and
// holds one member per key, so a repeated key that the text road refuses can pass here.
template <class T>
std::string value_rewrite(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  // The prefix keeps a text that does not parse apart from a record that does not fit.
  if (!value) return "parse: " + value.error().text();
  auto read = fin_json::json_from_value<T>(*value);
  return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
}

// The roads are plain function pointers, so cases for different record types can stand in one
// vector. The input is a view and must outlive the run, as the string literals do.
struct RoadCase {
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  std::string_view in;
  std::string text_out;         // the written record or the text road's error
  std::string value_out = "=";  // "=": as on the text road, without a position
};
template <class T>
RoadCase road_case(std::string_view in, std::string text_out, std::string value_out = "=") {
  return {&text_rewrite<T>, &value_rewrite<T>, in, std::move(text_out), std::move(value_out)};
}

// Cuts from the last " at line ", so the same words earlier in a message would stay. A text
// without them comes back unchanged, which lets run_cases use this for written records as well as
// for errors.
std::string without_position(std::string text) {
  const auto at = text.rfind(" at line ");
  if (at != std::string::npos) text.erase(at);
  return text;
}

// Runs both roads for a case and goes on after a mismatch, with the input named in the trace. A
// case needs its own value_out just where the roads differ by more than the position, as with
// repeated keys and overlong arrays.
void run_cases(const std::vector<RoadCase>& cases) {
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string text = c.text(c.in);
    EXPECT_EQ(text, c.text_out);
    EXPECT_EQ(c.value(c.in), c.value_out == "=" ? without_position(c.text_out) : c.value_out);
  }
}

// The stored goal list and the goal argument: both roads.
TEST(FeatureRecordsTest, Goals) {
  // A missing field is noticed at the closing brace, hence column 10 for the ten characters of
  // {"id":"g"}. An empty array gives length 1 for Goal because the id in front may be absent and
  // the name at index 1 is the first element required; GoalLink gives 0, as its accountId comes
  // first. With a seventh element the text road stops at that element, column 21, while the value
  // road knows the whole length and reports 7. Absent ids, empty links and absent cents are left
  // out when written.
  run_cases({
      road_case<Goal>(R"({"name":"Car","targetCents":100,"savedCents":5,"byDate":"2027-01-01"})",
                      R"({"name":"Car","targetCents":100,"savedCents":5,"byDate":"2027-01-01"})"),
      road_case<Goal>(R"({"id":"g"})", "missing field `name` at line 1 column 10"),
      road_case<Goal>(R"({"id":"g","name":"x","targetCents":1,"savedCents":1,"byDate":"d",)"
                      R"("links":null})",
                      "invalid type: null, expected a sequence at line 1 column 77"),
      road_case<Goal>(R"(["g","x",1,2,"d",[[3],{"accountId":4,"cents":null},[5,6]]])",
                      R"({"id":"g","name":"x","targetCents":1,"savedCents":2,"byDate":"d",)"
                      R"("links":[{"accountId":3},{"accountId":4},{"accountId":5,"cents":6}]})"),
      road_case<Goal>("[]",
                      "invalid length 1, expected struct Goal with 6 elements at line 1 column 2"),
      road_case<Goal>(R"(["g","x",1,2,"d",[],7])", "trailing characters at line 1 column 21",
                      "invalid length 7, expected fewer elements in array"),
      road_case<GoalLink>("[]",
                          "invalid length 0, expected struct GoalLink with 2 elements at line "
                          "1 column 2"),
      road_case<GoalLink>(R"({"cents":5})", "missing field `accountId` at line 1 column 11"),
      road_case<GoalLink>(R"({"accountId":1,"accountId":2})",
                          "duplicate field `accountId` at line 1 column 26", R"({"accountId":2})"),
      road_case<std::vector<Goal>>(
          R"([{"name":"a","targetCents":1,"savedCents":0,"byDate":"d"},5])",
          "invalid type: integer `5`, expected struct Goal at line 1 column 59"),
  });
}

TEST(FeatureRecordsTest, EstateDocuments) {
  // The written form of a document given as {}: missing texts read as empty strings and are
  // written out, not dropped.
  constexpr std::string_view empty_doc =
      R"({"kind":"","person":"","status":"","reviewed":"","kept":"","contact":"","note":""})";
  // Absent and null differ here: a missing list or text counts as empty, but null is an error. The
  // repeated docs key fails on the text road at column 17, where the second key ends, and on the
  // value road the later list wins. That list also shows that an array may stop early:
  // ["will","A"] fills kind and person and leaves the other texts empty, where a short Goal array
  // is refused.
  run_cases({
      road_case<EstateDocs>("{}", R"({"docs":[],"wills":[]})"),
      road_case<EstateDocs>(R"({"docs":[{}]})",
                            R"({"docs":[)" + std::string(empty_doc) + R"(],"wills":[]})"),
      road_case<EstateDocs>(
          R"({"wills":[{"person":"A"}]})",
          R"({"docs":[],"wills":[{"person":"A","executor":"","backupExecutor":"",)"
          R"("guardian":"","backupGuardian":"","gifts":"","rest":"","wishes":""}]})"),
      road_case<EstateDocs>(R"({"wills":[{"person":"A","executor":null}]})",
                            "invalid type: null, expected a string at line 1 column 39"),
      road_case<EstateDocs>(R"({"docs":null})",
                            "invalid type: null, expected a sequence at line 1 column 12"),
      road_case<EstateDocs>(R"({"docs":[],"docs":[["will","A"]]})",
                            "duplicate field `docs` at line 1 column 17",
                            R"({"docs":[{"kind":"will","person":"A","status":"","reviewed":"",)"
                            R"("kept":"","contact":"","note":""}],"wills":[]})"),
      road_case<EstateDocs>(
          R"("x")", R"(invalid type: string "x", expected struct EstateDocs at line 1 column 3)"),
  });
}

// The reply records are written only; every always-written optional stands as null.
TEST(FeatureRecordsTest, RepliesWriteEveryKeyTheirTableGives) {
  // A stored goal leaves out empty links; this view writes them as [], and the missing typical
  // amount as null.
  GoalView view;
  view.id = "g1";
  view.name = "Car";
  view.by_date = "2027-01-01";
  view.status = "unknown";
  EXPECT_EQ(fin_json::json_to_text(view),
            R"({"id":"g1","name":"Car","targetCents":0,"savedCents":0,"byDate":"2027-01-01",)"
            R"("monthsLeft":0,"monthlyNeededCents":0,"percent":0,"status":"unknown",)"
            R"("typicalMonthlyCents":null,"links":[],"linkedAccounts":[]})");

  DebtRow card;
  card.name = "Card";
  card.balance_cents = 100;
  card.apr_bp = 2'400;
  EXPECT_EQ(fin_json::json_to_text(card),
            R"({"name":"Card","balanceCents":100,"aprBp":2400,"minCents":0,"termMonths":null,)"
            R"("hasTerms":false})");
  // The five numbers all differ, so two swapped keys would show in the text.
  EXPECT_EQ(fin_json::json_to_text(MortgageOffset{300, 250, 9, 8, 1}),
            R"({"monthsWithout":300,"monthsWith":250,"interestWithoutCents":9,)"
            R"("interestWithCents":8,"interestSavedCents":1})");

  RepaymentOption option;
  option.plan = "standard";
  option.cost_cents = 5;
  EXPECT_EQ(fin_json::json_to_text(option),
            R"({"plan":"standard","firstMonthlyCents":0,"totalPaidCents":0,"paidOffYear":null,)"
            R"("forgivenYear":null,"forgivenBy":null,"forgivenCents":0,)"
            R"("taxableForgivenCents":0,"costCents":5})");
  LoanCandidate candidate;
  candidate.name = "Loan";
  candidate.rate_bp = 500;
  EXPECT_EQ(fin_json::json_to_text(candidate),
            R"({"name":"Loan","balanceCents":0,"rateBp":500,"paymentCents":null,)"
            R"("monthsLeft":null})");

  EXPECT_EQ(fin_json::json_to_text(FirstDeath{"Ann", 2060, "Ben"}),
            R"({"who":"Ann","year":2060,"survivor":"Ben"})");
  EXPECT_EQ(fin_json::json_to_text(FamilyMember{"c1", "Cy", "child"}),
            R"({"id":"c1","name":"Cy","relation":"child"})");

  SurvivorOutlook outlook;
  SurvivorCase nobody;
  nobody.key = "none";
  nobody.label = "Nobody dies";
  // JSON has no form for NaN, so the rate is written as null, just like an optional without a
  // value.
  nobody.success_rate = std::numeric_limits<double>::quiet_NaN();
  nobody.filing_after = "married_joint";
  // Starts as a copy, so fields not set again carry over: the second case keeps the label "Nobody
  // dies" and the filing status, and the expected text has both.
  SurvivorCase ann = nobody;
  ann.key = "a";
  // Zero is a real value here and must be written as 0, where the first case has null for nobody.
  ann.dies = 0;
  ann.death_year = 2050;
  ann.death_age = 70;
  ann.survivor = "Ben";
  ann.success_rate = 0.925;
  ann.depleted_year = 2080;
  ann.years = {SurvivorYear{2050, 68, 1, 2, 3, 4}};
  outlook.cases = {nobody, ann};
  outlook.partners = {"Ann", "Ben"};
  EXPECT_EQ(fin_json::json_to_text(outlook),
            R"({"settings":{"person":0},"assumed":[],"assumedPartner":false,)"
            R"("partners":["Ann","Ben"],"inPlan":false,"cases":[)"
            R"({"key":"none","label":"Nobody dies","dies":null,"deathYear":null,)"
            R"("deathAge":null,"survivor":null,"successRate":null,"depletedYear":null,)"
            R"("finalCents":0,"socialSecurityAfterCents":0,"spendingAfterCents":0,)"
            R"("taxesAfterCents":0,"filingAfter":"married_joint","insuranceNeededCents":0,)"
            R"("years":[]},)"
            R"({"key":"a","label":"Nobody dies","dies":0,"deathYear":2050,"deathAge":70,)"
            R"("survivor":"Ben","successRate":0.925,"depletedYear":2080,"finalCents":0,)"
            R"("socialSecurityAfterCents":0,"spendingAfterCents":0,"taxesAfterCents":0,)"
            R"("filingAfter":"married_joint","insuranceNeededCents":0,)"
            R"("years":[{"year":2050,"age":68,"socialSecurityCents":1,"spendingCents":2,)"
            R"("taxesCents":3,"balanceCents":4}]}]})");
}

// Keys that a form leaves out on its own road: the assistant's reply values and the stored goals
// leave them out, the page's replies write them (null for none) unless the page's table, too,
// leaves them out. Stored goals written before with "cents":null still read.
TEST(FeatureRecordsTest, KeysLeftOutOnTheirOwnRoads) {
  // Going through a value sorts an object's keys by name, so "byDate" comes before "id".
  // json_to_text keeps the order of the record's table, and the expected texts below differ in
  // order for that reason.
  const auto value_text = [](const auto& record) {
    return fin_json::json_value_to_string(fin_json::json_to_value(record));
  };
  const std::vector<NetWorthPoint> history = {{"2026-01", 500, false}, {"2026-02", 700, true}};
  // One link has no cents and the other has 40, so both the absent and the present key show up in
  // the same text.
  const Goal goal{.id = "g1",
                  .name = "Car",
                  .target_cents = 100,
                  .saved_cents = 5,
                  .by_date = "2027-01-01",
                  .links = {GoalLink{17, std::nullopt}, GoalLink{18, 40}}};
  GoalView view;
  view.id = "g1";
  view.status = "unknown";
  // The same links are written differently by road: the view's own text gives link 17
  // "cents":null, while the view as a value leaves the key out, as both goal forms do.
  view.links = goal.links;
  const TimelineEvent dated{"born", "c1", "Cy", "child", "Born", 2026, "0", "2026-04-02"};
  TimelineEvent by_year_only = dated;
  by_year_only.key = "kindergarten";
  by_year_only.label = "Starts kindergarten";
  by_year_only.year = 2031;
  by_year_only.age = "5";
  // Without a date the key is missing even from the page's reply, one of the cases where that
  // table leaves a key out too.
  by_year_only.date = std::nullopt;
  const auto stored_again = [](std::string_view text) {
    auto read = fin_json::json_from_text<std::vector<Goal>>(text);
    return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
  };
  // The first six rows are three pairs that write one record both through a value and straight as
  // text. The "goals stored before" row reads first and then writes, which shows that a stored
  // null is accepted and gone after the next save.
  const struct {
    const char* road;
    std::string written;
    std::string want;
  } cases[] = {
      {"net_worth_history tool", value_text(history),
       R"([{"month":"2026-01","netWorthCents":500},)"
       R"({"month":"2026-02","netWorthCents":700,"recorded":true}])"},
      {"net_worth_history command", fin_json::json_to_text(history),
       R"([{"month":"2026-01","netWorthCents":500,"recorded":false},)"
       R"({"month":"2026-02","netWorthCents":700,"recorded":true}])"},
      {"stored goals", fin_json::json_to_text(std::vector<Goal>{goal}),
       R"([{"id":"g1","name":"Car","targetCents":100,"savedCents":5,"byDate":"2027-01-01",)"
       R"("links":[{"accountId":17},{"accountId":18,"cents":40}]}])"},
      {"goals of a plan", value_text(std::vector<Goal>{goal}),
       R"([{"byDate":"2027-01-01","id":"g1","links":[{"accountId":17},)"
       R"({"accountId":18,"cents":40}],"name":"Car","savedCents":5,"targetCents":100}])"},
      {"goals tool", value_text(view),
       R"({"byDate":"","id":"g1","linkedAccounts":[],"links":[{"accountId":17},)"
       R"({"accountId":18,"cents":40}],"monthlyNeededCents":0,"monthsLeft":0,"name":"",)"
       R"("percent":0,"savedCents":0,"status":"unknown","targetCents":0,)"
       R"("typicalMonthlyCents":null})"},
      {"goals command", fin_json::json_to_text(view),
       R"({"id":"g1","name":"","targetCents":0,"savedCents":0,"byDate":"","monthsLeft":0,)"
       R"("monthlyNeededCents":0,"percent":0,"status":"unknown","typicalMonthlyCents":null,)"
       R"("links":[{"accountId":17,"cents":null},{"accountId":18,"cents":40}],)"
       R"("linkedAccounts":[]})"},
      {"goals stored before",
       stored_again(R"([{"name":"Car","targetCents":1,"savedCents":0,"byDate":"2027-01-01",)"
                    R"("links":[{"accountId":17,"cents":null}]}])"),
       R"([{"name":"Car","targetCents":1,"savedCents":0,"byDate":"2027-01-01",)"
       R"("links":[{"accountId":17}]}])"},
      {"family_timeline command", fin_json::json_to_text(std::vector{by_year_only, dated}),
       R"([{"key":"kindergarten","whoId":"c1","who":"Cy","kind":"child",)"
       R"("label":"Starts kindergarten","year":2031,"age":"5"},)"
       R"({"key":"born","whoId":"c1","who":"Cy","kind":"child","label":"Born","year":2026,)"
       R"("age":"0","date":"2026-04-02"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.want) << c.road;
}

// Two-element entries of stored lists: the category renames of "categories.aliases" (read by
// the categories feature's reader) and the years of the savings-progress baseline.
TEST(FeatureRecordsTest, PairEntries) {
  using Aliases = std::vector<AliasPair>;
  using Years = std::vector<std::pair<std::int32_t, fin_core::Cents>>;
  // A pair must have exactly two elements. One too few is reported at the closing bracket, column
  // 11 for ["Dining"], and one too many at the start of the third element, also column 11.
  // 2147483648 is one above the largest i32, so it is a wrong value, whereas 1.5 is a wrong type.
  // 1e2 is refused as well: the exponent makes it a floating point number, shown as 100.0,
  // although it is whole. "ok" says that the text was read, not what it was read to.
  const struct {
    std::string (*road)(std::string_view);
    std::string_view text;
    std::string error;
  } cases[] = {
      {&text_road<Aliases>, R"([["Dining","Restaurants"]])", "ok"},
      {&text_road<Aliases>, R"([["Dining"]])",
       "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {&text_road<Aliases>, R"([[]])",
       "invalid length 0, expected a tuple of size 2 at line 1 column 3"},
      {&text_road<Aliases>, R"([{"from":"a","to":"b"}])",
       "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {&text_road<Aliases>, R"([["a","b","c"]])", "trailing characters at line 1 column 11"},
      {&text_road<Years>, "[[2026,150000]]", "ok"},
      {&text_road<Years>, "[[2147483648,1]]",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 12"},
      {&text_road<Years>, "[[2026,1.5]]",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 10"},
      {&value_road<Years>, "[[2026,1e2]]", "invalid type: floating point `100.0`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.road(c.text), c.error);
  }
}

// The filing status as the tax request carries it: its text, or a one-key object holding null.
TEST(FeatureRecordsTest, FilingStatusFromAValue) {
  using fin_plan::FilingStatus;
  // The object form needs exactly one member, so none and two fail with the same message, and that
  // member must hold null, which the messages call unit. Names are matched with their case, so
  // "Single" is unknown.
  const struct {
    std::string_view text;
    std::string result;
  } cases[] = {
      {R"("married_joint")", "ok"},
      {R"({"married_joint":null})", "ok"},
      {R"({"single":1})", "invalid type: integer `1`, expected unit"},
      {R"("Single")", "unknown variant `Single`, expected one of `single`, `married_joint`, "
                      "`married_separate`, `head_of_household`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"single":null,"married_joint":null})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_road<FilingStatus>(c.text), c.result);
  }
  // The table shows that the object form is accepted; this shows that it gives the right status.
  auto joint = fin_json::json_from_value<FilingStatus>(
      *fin_json::json_read_value(R"({"married_joint":null})"));
  ASSERT_TRUE(joint.has_value());
  EXPECT_EQ(*joint, FilingStatus::married_joint);
}

// The tax tool's request, which the tool builds as a value from its arguments: the filing
// status in its object form, the array form by position, and the fields named in table order.
TEST(FeatureRecordsTest, TaxRequest) {
  using fin_plan::tax::TaxRequest;
  // The status may come as an object but is written back as plain text, so the result need not
  // match the input. The state passes through unchecked and unchanged, as "ny" shows. All three
  // fields are required in both forms: a short array fails at its closing bracket, column 12, and
  // an object at its closing brace, column 32 without wages and 29 without a filing status. Null
  // does not stand for zero wages or an empty state.
  run_cases({
      road_case<TaxRequest>(R"({"wagesCents":5000000,"filing":{"single":null},"state":"TX"})",
                            R"({"wagesCents":5000000,"filing":"single","state":"TX"})"),
      road_case<TaxRequest>(R"({"wagesCents":1,"filing":{"single":1},"state":"TX"})",
                            "invalid type: integer `1`, expected unit at line 1 column 36"),
      road_case<TaxRequest>(R"([5000000,"married_joint","ny"])",
                            R"({"wagesCents":5000000,"filing":"married_joint","state":"ny"})"),
      road_case<TaxRequest>(
          R"([1,"single"])",
          "invalid length 2, expected struct TaxRequest with 3 elements at line 1 column 12"),
      road_case<TaxRequest>(R"([1,"single","ny",4])", "trailing characters at line 1 column 18",
                            "invalid length 4, expected fewer elements in array"),
      road_case<TaxRequest>(R"({"state":"TX","filing":"single"})",
                            "missing field `wagesCents` at line 1 column 32"),
      road_case<TaxRequest>(R"({"state":"TX","wagesCents":1})",
                            "missing field `filing` at line 1 column 29"),
      road_case<TaxRequest>(R"({"wagesCents":1,"filing":"single","state":null})",
                            "invalid type: null, expected a string at line 1 column 46"),
      road_case<TaxRequest>(R"({"wagesCents":null,"filing":"single","state":"TX"})",
                            "invalid type: null, expected i64 at line 1 column 18"),
  });
}

// The payoff comparison: null plans without debts, and a plan with its order.
TEST(FeatureRecordsTest, DebtPlans) {
  EXPECT_EQ(fin_json::json_to_text(DebtPlans{}),
            R"({"debts":[],"extraCents":0,"avalanche":null,"snowball":null,)"
            R"("minimumsOnly":null})");

  DebtPlans plans;
  plans.debts = {DebtRow{"Card", 100'000, 2'000, 5'000, std::nullopt, true}};
  plans.extra_cents = 10'000;
  // The figures fit together: 100'000 of debt and 700 of interest make 100'700 paid, and the order
  // names the card with month 8. The snowball plan stays unset, which shows that each plan is null
  // on its own.
  plans.avalanche = fin_plan::debt::PayoffPlan{true, 8, 700, 100'700, {{"Card", 8}}};
  // A plan that is not feasible is still an object, with an empty order, so a reader must check
  // "feasible" as well as null.
  plans.minimums_only = fin_plan::debt::PayoffPlan{false, 600, 9, 10, {}};
  EXPECT_EQ(fin_json::json_to_text(plans),
            R"({"debts":[{"name":"Card","balanceCents":100000,"aprBp":2000,"minCents":5000,)"
            R"("termMonths":null,"hasTerms":true}],"extraCents":10000,)"
            R"("avalanche":{"feasible":true,"months":8,"totalInterestCents":700,)"
            R"("totalPaidCents":100700,"order":[{"name":"Card","month":8}]},"snowball":null,)"
            R"("minimumsOnly":{"feasible":false,"months":600,"totalInterestCents":9,)"
            R"("totalPaidCents":10,"order":[]}})");
}

// One loan with its schedule: every key, the optional years and forgivenBy as null, the plan of
// a year by its text.
TEST(FeatureRecordsTest, StudentLoanView) {
  StudentLoanView view;
  view.id = "l1";
  view.name = "Grad";
  view.plan = "Standard";  // written as stored
  fin_plan::LoanYear year;
  year.year = 2026;
  year.paid_cents = 1;
  year.interest_cents = 2;
  year.help_cents = 3;
  year.end_balance_cents = 4;
  year.forgiven_cents = 5;
  year.taxable_forgiven_cents = 6;
  // The text differs from the name in the code: this plan is written as "private".
  year.plan = fin_plan::RepaymentPlan::private_loan;
  year.monthly_cents = 7;
  view.schedule.years = {year};
  view.schedule.total_paid_cents = 12;
  // Filled by position: a first payment of 1, a total of 2, paid off in 2030, nothing forgiven and
  // a cost of 2.
  view.compare = {RepaymentOption{"ibr", 1, 2, 2030, std::nullopt, std::nullopt, 0, 0, 2}};
  view.tax_estimate_cents = 99;
  EXPECT_EQ(fin_json::json_to_text(view),
            R"({"id":"l1","name":"Grad","plan":"Standard","schedule":{"years":[)"
            R"({"year":2026,"paidCents":1,"interestCents":2,"helpCents":3,"endBalanceCents":4,)"
            R"("forgivenCents":5,"taxableForgivenCents":6,"plan":"private","monthlyCents":7}],)"
            R"("paidOffYear":null,"forgivenYear":null,"forgivenBy":null,"forgivenCents":0,)"
            R"("taxableForgivenCents":0,"totalPaidCents":12,"totalInterestCents":0,)"
            R"("firstMonthlyCents":0},"compare":[{"plan":"ibr","firstMonthlyCents":1,)"
            R"("totalPaidCents":2,"paidOffYear":2030,"forgivenYear":null,"forgivenBy":null,)"
            R"("forgivenCents":0,"taxableForgivenCents":0,"costCents":2}],"taxEstimateCents":99})");

  // The plan texts of a year read back in the projection's order.
  for (std::size_t i = 0; i < fin_plan::repayment_plan_count; ++i) {
    // The cast needs the plans to be numbered from 0 to repayment_plan_count - 1 without gaps.
    // Writing and reading back would fail for a plan whose text is not known to the reader, and
    // for two plans that share one text.
    year.plan = static_cast<fin_plan::RepaymentPlan>(i);
    auto back = fin_json::json_from_text<fin_plan::LoanYear>(fin_json::json_to_text(year));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, year);
  }
}

// The estate report around a real settlement, with and without the first death.
TEST(FeatureRecordsTest, EstateReport) {
  // The estate is 1'000 in cash and 500 deferred, 1'500 gross. Debts take 100 and leave 1'400 to
  // inherit; the heir's income tax of 20% on the deferred 500 takes another 100 and leaves 1'300.
  // The 200 lost is "dragCents", and 1'300 of 1'500 is the share 0.8666666666666667.
  fin_plan::estate_report::EstateInput in;
  in.state = "vt";
  in.cash_cents = 1'000;
  in.deferred_cents = 500;
  in.debts_cents = 100;
  in.heir_income_tax_rate = 0.2;
  in.heirs = {{"Cy", 10'000, true}};
  in.year = 2050;
  EstateReport report;
  // The real calculation fills this part, so a change in its rules or notes alters the expected
  // text below, not just a change of the JSON form.
  report.report = fin_plan::estate_report::estate_report(in);
  // Set by hand beside in.year, so the two must be kept alike. The ages agree with the years: 56
  // in 2026 makes 80 in 2050.
  report.year = 2050;
  report.age = 80;
  report.first_year = 2026;
  report.last_year = 2070;
  report.first_age = 56;
  report.settings.heirs = {HeirRow{std::string("c1"), "Cy", 10'000, "child"}};
  report.heirs_from_family = true;
  report.children = {FamilyMember{"c1", "Cy", "child"}};
  report.couple = false;
  // The links split each source in full: cash gives 100 to debts and 900 to the heirs, the
  // deferred money 100 to tax and 400 to the heirs. "iraPerYearCents" is the deferred 500 spread
  // over ten years. The state given as "vt" comes out in capitals.
  const std::string breakdown =
      R"({"year":2050,"state":"VT","grossCents":1500,"assets":[500,0,0,0,1000],)"
      R"("debtsCents":100,"finalReturnCents":0,"adminCents":0,"sellingCents":0,)"
      R"("charityCents":0,"charityFromDeferredCents":0,"givingTaxSavedCents":0,)"
      R"("federalExemptionCents":1500000000,"federalTaxCents":0,"stateTaxCents":0,)"
      R"("stateCliff":false,"inheritanceTaxCents":0,"heirIncomeTaxCents":100,"dragCents":200,)"
      R"("heirsCents":1300,"netLegacyCents":1300,"heirsShareOfIntended":0.8666666666666667,)"
      R"("stepUpGainCents":0,"rothToHeirsCents":0,"heirs":[{"name":"Cy","shareBp":10000,)"
      R"("inheritedCents":1400,"inheritanceTaxCents":0,"incomeTaxCents":100,"netCents":1300,)"
      R"("iraPerYearCents":50}],"links":[{"from":"cash","to":"debts","cents":100},)"
      R"({"from":"deferred","to":"heirIncomeTax","cents":100},)"
      R"({"from":"deferred","to":"heirs","cents":400},{"from":"cash","to":"heirs","cents":900}],)"
      R"("notes":["VT estate tax brackets are smoothed, and its exemption is held in today's )"
      R"(dollars.","A surviving spouse, a minor child or a disabled heir can stretch an )"
      R"(inherited IRA past ten years; the report assumes the ten-year rule."]})";
  const std::string rest =
      R"("year":2050,"age":80,"firstYear":2026,"lastYear":2070,"firstAge":56,)"
      R"("settings":{"heirs":[{"childId":"c1","name":"Cy","shareBp":10000,"relation":"child"}],)"
      R"("charityBp":0,"keepHome":false},"heirsFromFamily":true,)"
      R"("children":[{"id":"c1","name":"Cy","relation":"child"}],"hasHome":false,)"
      R"("couple":false)";
  EXPECT_EQ(fin_json::json_to_text(report), R"({"report":)" + breakdown + "," + rest + "}");

  report.couple = true;
  // The first death adds a last key to the report. Without it the key is left out, not written as
  // null, as the comparison before this shows.
  report.first_death = FirstDeath{"Ann", 2040, "Ben"};
  std::string couple = rest;
  // 14 is the length of "couple":false with its quotes. The key occurs once in this text; if it
  // were renamed there, find would give npos and replace would throw.
  couple.replace(couple.find(R"("couple":false)"), 14, R"("couple":true)");
  EXPECT_EQ(fin_json::json_to_text(report),
            R"({"report":)" + breakdown + "," + couple +
                R"(,"firstDeath":{"who":"Ann","year":2040,"survivor":"Ben"}})");

  // A share of the intended amount that is not finite is written as null.
  fin_plan::estate_report::EstateBreakdown odd;
  odd.heirs_share_of_intended = std::numeric_limits<double>::infinity();
  const std::string text = fin_json::json_to_text(odd);
  EXPECT_NE(text.find(R"("heirsShareOfIntended":null,)"), std::string::npos) << text;
  // A share has no default, so an heir with just a name is refused.
  EXPECT_EQ(value_road<fin_plan::estate_report::HeirShare>(R"({"name":"A"})"),
            "missing field `shareBp`");
}

// The risk level as the tools take it: its text, or a one-key object holding null.
TEST(FeatureRecordsTest, RiskFromAValue) {
  // Same two forms as the filing status. An unknown name gives the same kind of message as a plain
  // text and as an object's key, and it lists the accepted names.
  const struct {
    std::string_view text;
    std::string result;
  } cases[] = {
      {R"("moderate")", "ok"},
      {R"({"moderate":null})", "ok"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"moderate":null,"aggressive":null})",
       "invalid value: map, expected map with a single key"},
      {R"({"bold":null})",
       "unknown variant `bold`, expected one of `conservative`, `moderate`, `aggressive`"},
      {R"({"moderate":true})", "invalid type: boolean `true`, expected unit"},
      {R"("Moderate")",
       "unknown variant `Moderate`, expected one of `conservative`, `moderate`, `aggressive`"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_road<fin_plan::Risk>(c.text), c.result);
  }
  auto moderate =
      fin_json::json_from_value<fin_plan::Risk>(*fin_json::json_read_value(R"({"moderate":null})"));
  ASSERT_TRUE(moderate.has_value());
  EXPECT_EQ(*moderate, fin_plan::Risk::moderate);
  // Writing uses the text form alone, whichever form was read.
  EXPECT_EQ(fin_json::json_to_text(fin_plan::Risk::aggressive), R"("aggressive")");
  EXPECT_EQ(fin_json::json_to_text(fin_plan::Class::other), R"("other")");
}

// The budget plan as its setting is read (a value with the active plan's change laid over it)
// and as it is stored, and the budget kind.
TEST(FeatureRecordsTest, BudgetPlanAndKind) {
  // Both parts may be missing, so {}, [] and [{}] all read as an empty plan, but null for a part
  // is an error. Unknown keys such as "other" are skipped. Names are written in byte order, "B"
  // before "b", and months in theirs, whatever order came in; an amount of 0 and a category
  // without months are kept. 9223372036854775808 is one above the largest i64 and is refused, not
  // wrapped. A third array element fails at its own column 8 on the text road and by the length 3
  // on the value road.
  run_cases({
      road_case<BudgetPlan>("{}", R"({"months":{},"income":{}})"),
      road_case<BudgetPlan>("[]", R"({"months":{},"income":{}})"),
      road_case<BudgetPlan>(R"({"income":{"Salary":500000}})",
                            R"({"months":{},"income":{"Salary":500000}})"),
      road_case<BudgetPlan>(R"({"income":{"b":2,"B":1},"other":[1],"months":{"Rent":{}}})",
                            R"({"months":{"Rent":{}},"income":{"B":1,"b":2}})"),
      road_case<BudgetPlan>(
          R"([{"Rent":{"2026-04":0,"2026-03":100}},{"Salary":5}])",
          R"({"months":{"Rent":{"2026-03":100,"2026-04":0}},"income":{"Salary":5}})"),
      road_case<BudgetPlan>(R"([{}])", R"({"months":{},"income":{}})"),
      road_case<BudgetPlan>(R"({"months":null})",
                            "invalid type: null, expected a map at line 1 column 14"),
      road_case<BudgetPlan>(R"({"income":null})",
                            "invalid type: null, expected a map at line 1 column 14"),
      road_case<BudgetPlan>(R"({"months":{"Rent":5}})",
                            "invalid type: integer `5`, expected a map at line 1 column 19"),
      road_case<BudgetPlan>(R"({"months":{"Rent":{"2026-03":1.5}}})",
                            "invalid type: floating point `1.5`, expected i64 at line 1 column 32"),
      road_case<BudgetPlan>(R"({"income":{"Salary":"5"}})",
                            "invalid type: string \"5\", expected i64 at line 1 column 23"),
      road_case<BudgetPlan>(
          R"({"income":{"Salary":9223372036854775808}})",
          "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"),
      road_case<BudgetPlan>(R"([{},{},{}])", "trailing characters at line 1 column 8",
                            "invalid length 3, expected fewer elements in array"),
      // A parsed value holds one member per key, the later one.
      road_case<BudgetPlan>(R"({"income":{},"income":{"A":1}})",
                            "duplicate field `income` at line 1 column 21",
                            R"({"months":{},"income":{"A":1}})"),
      road_case<BudgetPlan>(
          R"("plan")",
          "invalid type: string \"plan\", expected struct BudgetPlan at line 1 column 6"),
      road_case<BudgetKind>(R"("nonMonthly")", R"("nonMonthly")"),
      road_case<BudgetKind>(R"({"nonMonthly":null})", R"("nonMonthly")"),
      road_case<BudgetKind>(R"("Fixed")",
                            "unknown variant `Fixed`, expected one of `fixed`, `flexible`, "
                            "`nonMonthly` at line 1 column 7"),
  });
}

}  // namespace
}  // namespace fin_app
