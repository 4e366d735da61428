// The JSON forms of the records of the goal, debt, loan, estate and survivor pages, and the
// pair entries of stored lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/categories.h"
#include "fin_app/debts.h"
#include "fin_app/estate.h"
#include "fin_app/goals.h"
#include "fin_app/student_loans.h"
#include "fin_app/survivor.h"
#include "fin_core/money.h"
#include "fin_json/test_roads.h"
#include "fin_plan/filing_status.h"

namespace fin_app {
namespace {

using fin_json::test_roads::text_road;
using fin_json::test_roads::value_road;

// What a record reads to and writes back as on one road: the compact text, or the error.
template <class T>
std::string text_rewrite(std::string_view text) {
  // Reads straight from the text, so an error can name its line and column. A record that reads is
  // written again, which shows the defaults filled in for absent keys and turns records given as
  // arrays into objects.
  auto read = fin_json::json_from_text<T>(text);
  return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
}
// The same round trip by way of a parsed value. Errors on this road have no position, and repeated
// keys are already merged with the last one kept: {"accountId":1,"accountId":2} gives account 2
// here, while the text road reports a duplicate field.
template <class T>
std::string value_rewrite(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  // The prefix keeps text that is not JSON apart from a value the record refuses. No case expects
  // it, so a mistyped input fails its comparison.
  if (!value) return "parse: " + value.error().text();
  auto read = fin_json::json_from_value<T>(*value);
  return read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error());
}

// One input with both roads for its record type. Plain function pointers hide T, so cases for
// Goal, GoalLink and std::vector<Goal> fit in the one vector that run_cases takes.
struct RoadCase {
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  // A view, so the text has to outlive the case; the tests pass string literals.
  std::string_view in;
  std::string text_out;         // the written record or the text road's error
  std::string value_out = "=";  // "=": as on the text road, without a position
};
template <class T>
RoadCase road_case(std::string_view in, std::string text_out, std::string value_out = "=") {
  // T is named once for both pointers, so the two roads of a case cannot end up with different
  // records.
  return {&text_rewrite<T>, &value_rewrite<T>, in, std::move(text_out), std::move(value_out)};
}

std::string without_position(std::string text) {
  // The position is a suffix, so the search runs from the end and leaves an earlier match inside a
  // quoted value alone.
  const auto at = text.rfind(" at line ");
  if (at != std::string::npos) text.erase(at);
  return text;
}

void run_cases(const std::vector<RoadCase>& cases) {
  for (const RoadCase& c : cases) {
    // Failures in this loop share the same source lines, so the trace names the input that caused
    // them.
    SCOPED_TRACE(c.in);
    const std::string text = c.text(c.in);
    EXPECT_EQ(text, c.text_out);
    // The value road is held to the expected text, not to what the text road returned, so a wrong
    // result on one road does not change what the other must give. A case where the roads differ,
    // such as a duplicate key, gives its own value_out.
    EXPECT_EQ(c.value(c.in), c.value_out == "=" ? without_position(c.text_out) : c.value_out);
  }
}

// The stored goal list and the goal argument: both roads.
TEST(FeatureRecordsTest, Goals) {
  // Records are also read from arrays in field order: the link [5,6] is account 5 with 6 cents,
  // and [3] leaves the cents null. An empty array has length 1 for Goal, because the id may be
  // absent and the name is the first element missed, but length 0 for GoalLink, whose first
  // element is required.
  run_cases({
      road_case<Goal>(R"({"name":"Car","targetCents":100,"savedCents":5,"byDate":"2027-01-01"})",
                      R"({"name":"Car","targetCents":100,"savedCents":5,"byDate":"2027-01-01"})"),
      road_case<Goal>(R"({"id":"g"})", "missing field `name` at line 1 column 10"),
      road_case<Goal>(R"({"id":"g","name":"x","targetCents":1,"savedCents":1,"byDate":"d",)"
                      R"("links":null})",
                      "invalid type: null, expected a sequence at line 1 column 77"),
      road_case<Goal>(R"(["g","x",1,2,"d",[[3],{"accountId":4,"cents":null},[5,6]]])",
                      R"({"id":"g","name":"x","targetCents":1,"savedCents":2,"byDate":"d",)"
                      R"("links":[{"accountId":3,"cents":null},{"accountId":4,"cents":null},)"
                      R"({"accountId":5,"cents":6}]})"),
      road_case<Goal>("[]",
                      "invalid length 1, expected struct Goal with 6 elements at line 1 column 2"),
      road_case<Goal>(R"(["g","x",1,2,"d",[],7])", "trailing characters at line 1 column 21",
                      "invalid length 7, expected fewer elements in array"),
      road_case<GoalLink>("[]",
                          "invalid length 0, expected struct GoalLink with 2 elements at line "
                          "1 column 2"),
      road_case<GoalLink>(R"({"cents":5})", "missing field `accountId` at line 1 column 11"),
      road_case<GoalLink>(R"({"accountId":1,"accountId":2})",
                          "duplicate field `accountId` at line 1 column 26",
                          R"({"accountId":2,"cents":null})"),
      road_case<std::vector<Goal>>(
          R"([{"name":"a","targetCents":1,"savedCents":0,"byDate":"d"},5])",
          "invalid type: integer `5`, expected struct Goal at line 1 column 59"),
  });
}

// An absent key and a null key differ here: {} reads as two empty lists, while "docs":null is an
// error. The array entry ["will","A"] fills kind and person and leaves the other texts empty.
TEST(FeatureRecordsTest, EstateDocuments) {
  // What a document read from {} must write back: its seven keys in record order, as empty strings
  // and not left out.
  constexpr std::string_view empty_doc =
      R"({"kind":"","person":"","status":"","reviewed":"","kept":"","contact":"","note":""})";
  // Columns count from 1 and mark where reading stopped: the repeated "docs" key ends at column
  // 17, and the null executor at column 39.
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
  // The whole text is compared, so key order is tested along with names and values. Members not
  // set here must still appear: numbers as 0, lists as [], and the typical monthly amount as null.
  GoalView view;
  view.id = "g1";
  view.name = "Car";
  view.by_date = "2027-01-01";
  view.status = "unknown";
  EXPECT_EQ(fin_json::json_to_text(view),
            R"({"id":"g1","name":"Car","targetCents":0,"savedCents":0,"byDate":"2027-01-01",)"
            R"("monthsLeft":0,"monthlyNeededCents":0,"percent":0,"status":"unknown",)"
            R"("typicalMonthlyCents":null,"links":[],"linkedAccounts":[]})");

  // The two numbers left unset differ in form: termMonths is null, while minCents is a plain 0.
  DebtRow card;
  card.name = "Card";
  card.balance_cents = 100;
  card.apr_bp = 2'400;
  EXPECT_EQ(fin_json::json_to_text(card),
            R"({"name":"Card","balanceCents":100,"aprBp":2400,"minCents":0,"termMonths":null,)"
            R"("hasTerms":false})");
  // Five different numbers in member order, so two keys bound to each other's members would show
  // in the text.
  EXPECT_EQ(fin_json::json_to_text(MortgageOffset{300, 250, 9, 8, 1}),
            R"({"monthsWithout":300,"monthsWith":250,"interestWithoutCents":9,)"
            R"("interestWithCents":8,"interestSavedCents":1})");

  // Of the members left alone, the two years and forgivenBy are written as null and the amounts as
  // 0, so an unset year cannot be taken for year 0.
  RepaymentOption option;
  option.plan = "standard";
  option.cost_cents = 5;
  EXPECT_EQ(fin_json::json_to_text(option),
            R"({"plan":"standard","firstMonthlyCents":0,"totalPaidCents":0,"paidOffYear":null,)"
            R"("forgivenYear":null,"forgivenBy":null,"forgivenCents":0,)"
            R"("taxableForgivenCents":0,"costCents":5})");
  // An unset payment is null although it is an amount, which keeps it apart from a payment of 0;
  // the balance has no such state and is written as 0.
  LoanCandidate candidate;
  candidate.name = "Loan";
  candidate.rate_bp = 500;
  EXPECT_EQ(fin_json::json_to_text(candidate),
            R"({"name":"Loan","balanceCents":0,"rateBp":500,"paymentCents":null,)"
            R"("monthsLeft":null})");

  // Values are given by position. who and survivor are both strings, so swapping those members in
  // the struct would still compile and fail only in this comparison.
  EXPECT_EQ(fin_json::json_to_text(FirstDeath{"Ann", 2060, "Ben"}),
            R"({"who":"Ann","year":2060,"survivor":"Ben"})");
  EXPECT_EQ(fin_json::json_to_text(FamilyMember{"c1", "Cy", "child"}),
            R"({"id":"c1","name":"Cy","relation":"child"})");

  SurvivorOutlook outlook;
  SurvivorCase nobody;
  nobody.key = "none";
  nobody.label = "Nobody dies";
  // JSON has no NaN, so the expected text has null here, the same as for an optional that is not
  // set.
  nobody.success_rate = std::numeric_limits<double>::quiet_NaN();
  nobody.filing_after = "married_joint";
  // Starts as a copy, so the label "Nobody dies" and the filing status carry over into the second
  // case of the expected text. The success rate has to be replaced below, or it would be written
  // as null again.
  SurvivorCase ann = nobody;
  ann.key = "a";
  // Zero is a set value and must be written as 0, unlike the null of the first case, where nobody
  // dies.
  ann.dies = 0;
  ann.death_year = 2050;
  ann.death_age = 70;
  ann.survivor = "Ben";
  ann.success_rate = 0.925;
  ann.depleted_year = 2080;
  // The last four numbers differ, so each amount can be matched to its key: 1 Social Security, 2
  // spending, 3 taxes, 4 balance.
  ann.years = {SurvivorYear{2050, 68, 1, 2, 3, 4}};
  // Copies both cases in the order they are written, so they must be complete by now; a later
  // change to ann would not reach the outlook.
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

// Two-element entries of stored lists: the category renames of "categories.aliases" (read by
// the categories feature's reader) and the years of the savings-progress baseline.
TEST(FeatureRecordsTest, PairEntries) {
  using Aliases = std::vector<AliasPair>;
  using Years = std::vector<std::pair<std::int32_t, fin_core::Cents>>;
  // These roads return "ok" or the error, so the table tests what is accepted and not the values
  // read. 2147483648 is one above the largest 32-bit signed integer, and 1e2 is refused as an
  // amount although it equals 100, because it is read as floating point.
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
  // The rows take the value road alone, so no message has a position. An object must hold exactly
  // one key, which is why both {} and the two-key object fail, and names match by case, so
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
  // "ok" in the table does not tell which status was read, so the object form is read once more
  // and its result compared.
  auto joint = fin_json::json_from_value<FilingStatus>(
      *fin_json::json_read_value(R"({"married_joint":null})"));
  // Ends the test before the dereference below, which needs a value.
  ASSERT_TRUE(joint.has_value());
  EXPECT_EQ(*joint, FilingStatus::married_joint);
}

}  // namespace
}  // namespace fin_app
