/*
 * Checks what from_json accepts, what it refuses and with which words, and how get matches codes.
 * Small helpers build JSON text around a single state, "XX", so that a case spells out only the
 * part it is about. The tests then run tables of such texts: accepted ones go to a check on the
 * resulting year, refused ones are compared with the exact message.
 */
#include "fin_plan/tax/state_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace fin_plan::tax::state {
namespace {

// One state's entry with the eight required keys, and room for more.
std::string entry(const std::string& extra = "", const std::string& name = "Test") {
  // The raw string pieces join into one object without spaces, and replaced() searches for exact
  // parts of it. Changing the spacing or a value here can leave its search without a match.
  std::string text = R"({"name":")" + name +
                     R"(","kind":"flat","brackets":[[0,0.05]],"std_single":100,)"
                     R"("std_joint":200,"joint_multiplier":1.0,"approximate":false,"notes":"n")";
  // extra is added as bare "key":value text. The comma is written only when there is something to
  // add, since a trailing comma would not be valid JSON.
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// states is the inside of the states object, such as "XX":{...}, so an empty string gives a year
// with no states.
std::string year_of(const std::string& states) {
  return R"({"year":2026,"source":"s","states":{)" + states + "}}";
}

std::string one_state(const std::string& extra) {
  return year_of(R"("XX":)" + entry(extra));
}

// The one-state year whose entry has one of its required values replaced.
std::string replaced(const std::string& from, const std::string& to) {
  std::string text = entry();
  // from must occur in the entry: otherwise find returns npos and replace throws
  // std::out_of_range, so a case that no longer matches cannot pass unnoticed.
  text.replace(text.find(from), from.size(), to);
  return year_of(R"("XX":)" + text);
}

// at() throws when the code is missing, so a check cannot go on with an entry that was never read.
// The reference is valid as long as the year is.
const StateRules& xx(const StateTaxYear& year) {
  return year.states.at("XX");
}

// The same entry in array form, the 35 values in declaration order.
const std::string kArray35 =
    R"(["Test","flat",[[0,0.05]],100,200,null,null,null,1.0,null,0,0,null,null,null,null,false,)"
    R"(null,null,null,null,null,null,null,null,[],null,null,null,0,0,0,0,false,"n"])";

// Shows the forms that are read without a fault: absent, null, short array, full array, repeated
// key and unknown key.
TEST(StateData, ReadsTheValueForms) {
  const struct {
    const char* name;
    std::string text;
    std::function<void(const StateTaxYear&)> check;
  } cases[] = {
      {"military {} is a present record", one_state(R"("military":{})"),
       [](const StateTaxYear& y) { EXPECT_EQ(xx(y).military, MilitaryRetirement{}); }},
      {"military absent", one_state(""),
       [](const StateTaxYear& y) {
         // Absent optional records read as none, while absent defaulted fields read as their empty
         // value, here an empty list and 0.
         EXPECT_FALSE(xx(y).military);
         EXPECT_FALSE(xx(y).retirement);
         EXPECT_TRUE(xx(y).birth_year_deductions.empty());
         EXPECT_EQ(xx(y).credit_single, 0);
       }},
      {"std_head null reads as none", one_state(R"("std_head":null)"),
       [](const StateTaxYear& y) { EXPECT_FALSE(xx(y).std_head); }},
      {"an integer multiplier reads as a fraction",
       replaced(R"("joint_multiplier":1.0)", R"("joint_multiplier":2)"),
       [](const StateTaxYear& y) { EXPECT_EQ(xx(y).joint_multiplier, 2.0); }},
      {"kind as a one-key object", replaced(R"("kind":"flat")", R"("kind":{"flat":null})"),
       [](const StateTaxYear& y) { EXPECT_EQ(xx(y).kind, StateTaxKind::flat); }},
      {"a code twice keeps the later entry",
       year_of(R"("XX":)" + entry("", "First") + R"(,"XX":)" + entry("", "Second")),
       [](const StateTaxYear& y) {
         // States are map keys, so a repeated code replaces the earlier entry. Declared record
         // keys behave differently: a second name within one entry is refused in the next test.
         EXPECT_EQ(y.states.size(), 1u);
         EXPECT_EQ(xx(y).name, "Second");
       }},
      {"empty states", year_of(""),
       [](const StateTaxYear& y) {
         EXPECT_TRUE(y.states.empty());
         EXPECT_EQ(y.get("NY"), nullptr);
       }},
      {"a lower-case stored code is never found", year_of(R"("ny":)" + entry()),
       [](const StateTaxYear& y) {
         // The entry is kept under its own spelling, but get turns both spellings into "NY", which
         // is not in the map.
         EXPECT_EQ(y.states.count("ny"), 1u);
         EXPECT_EQ(y.get("ny"), nullptr);
         EXPECT_EQ(y.get("NY"), nullptr);
       }},
      {"an undeclared key is skipped",
       one_state(R"("retirement":{"max_age":70,"min_age":3},"misspelt_key":[1,{"a":2}])"),
       [](const StateTaxYear& y) { EXPECT_EQ(xx(y).retirement->min_age, 3); }},
      {"a StateRules array of 35", year_of(R"("XX":)" + kArray35),
       [](const StateTaxYear& y) {
         // The samples come from the start, the middle and the end of the array, so a field moved
         // in the declaration is likely to put a wrong value or type in one of them.
         const StateRules& r = xx(y);
         EXPECT_EQ(r.name, "Test");
         EXPECT_EQ(r.brackets, (std::vector<Bracket>{{0, 0.05}}));
         EXPECT_EQ(r.std_joint, 200);
         EXPECT_EQ(r.notes, "n");
       }},
      {"[true] as RetirementExclusion", one_state(R"("retirement":[true])"),
       [](const StateTaxYear& y) {
         // One value fills the first declared field; the expected record starts from the defaults
         // and changes that field alone.
         RetirementExclusion expected;
         expected.pension_full = true;
         EXPECT_EQ(xx(y).retirement, expected);
       }},
      {"a HouseholdCap of six values",
       one_state(R"("retirement":{"household":[62,1,2,3,4,[[5,0.5,1,0.25]]]})"),
       [](const StateTaxYear& y) {
         // The six values fill the required fields, with steps last, and the three trailing ones
         // are the defaults false, 0 and 0.
         const HouseholdCap expected{62, 1, 2, 3, 4, {{5, 0.5, 1.0, 0.25}}, false, 0, 0};
         EXPECT_EQ(xx(y).retirement->household, expected);
       }},
      {"StdPhaseDown of six values", one_state(R"("std_phase_down":[1,2,3,4,5,6])"),
       [](const StateTaxYear& y) {
         const StdPhaseDown expected{1, 2, 3, 4, 5, 6, std::nullopt, 0, 0, 0};
         EXPECT_EQ(xx(y).std_phase_down, expected);
       }},
      {"AgiTables keeps other keys and the later list",
       one_state(R"("agi_tables":{"exemption":{"single":[[0,1]],"other":[[0,2]],"single":[[0,3]]},)"
                 R"("addback":{},"recapture":{},"credit":{"joint":[[0,1]]}})"),
       [](const StateTaxYear& y) {
         const AgiTables& t = *xx(y).agi_tables;
         // "single" appears twice in the text, with [[0,1]] first and [[0,3]] second, and the
         // second one wins.
         EXPECT_EQ(t.exemption.at("single"), (std::vector<AmountPair>{{0, 3}}));
         EXPECT_EQ(t.exemption.count("other"), 1u);
         EXPECT_EQ(t.credit.at("joint").front().second, 1.0);
       }},
      {"AgiFloorTax in array form", one_state(R"("agi_floor_tax":[15000000,0.03])"),
       [](const StateTaxYear& y) {
         EXPECT_EQ(xx(y).agi_floor_tax, (AgiFloorTax{15000000, 0.03}));
       }},
      {"trailing line ends", one_state("") + "\r\n\r\n",
       [](const StateTaxYear& y) { EXPECT_EQ(y.year, 2026); }},
  };
  for (const auto& c : cases) {
    // The check functions do not know their case, so the trace adds its name to failures reported
    // from inside them.
    SCOPED_TRACE(c.name);
    const auto year = StateTaxYear::from_json(c.text);
    // An ASSERT leaves the whole test, so later cases do not run after a failed read. It has to
    // come before the dereference below, which needs a year that was read.
    ASSERT_TRUE(year) << year.error().text() << "\n" << c.text;
    c.check(*year);
  }
}

// The messages are compared in full, so a change in the reader's wording or in a record's number
// of fields shows up here.
TEST(StateData, RefusesWithTheNamedFault) {
  std::string array34 = kArray35;
  // Cuts the last four characters before the closing bracket, the comma and "n", which leaves 34
  // values. rfind is used because the end of the text is meant.
  array34.erase(array34.rfind(",\"n\""), 4);
  // Stops after joint_multiplier. The reader can fill indexes 9 to 32 with defaults and none, and
  // fails at approximate, so the message below says length 33 and not 9.
  const std::string array9 = R"(["Test","flat",[[0,0.05]],100,200,null,null,null,1.0])";
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"credit_single null", one_state(R"("credit_single":null)"),
       "invalid type: null, expected i64"},
      {"taxes_social_security null", one_state(R"("taxes_social_security":null)"),
       "invalid type: null, expected a boolean"},
      {"birth_year_deductions null", one_state(R"("birth_year_deductions":null)"),
       "invalid type: null, expected a sequence"},
      {"an amount with a fraction", replaced(R"("std_single":100)", R"("std_single":450000.0)"),
       "invalid type: floating point `450000.0`, expected i64"},
      {"kind with a capital", replaced(R"("kind":"flat")", R"("kind":"Flat")"),
       "unknown variant `Flat`, expected one of `none`, `flat`, `progressive`"},
      {"name twice", one_state(R"("name":"Again")"), "duplicate field `name`"},
      {"no notes",
       year_of(R"("XX":{"name":"T","kind":"none","brackets":[],"std_single":0,"std_joint":0,)"
               R"("joint_multiplier":1.0,"approximate":false})"),
       "missing field `notes`"},
      {"a bracket of one element", one_state(R"("joint_brackets":[[0]])"),
       "invalid length 1, expected a tuple of size 2"},
      {"a bracket of three elements", one_state(R"("joint_brackets":[[0,0.1,5]])"),
       "trailing characters"},
      {"a StateRules array of 34", year_of(R"("XX":)" + array34),
       "invalid length 34, expected struct StateRules with 35 elements"},
      {"a StateRules array of 9", year_of(R"("XX":)" + array9),
       "invalid length 33, expected struct StateRules with 35 elements"},
      {"[1, 2] as ExclusionPhaseout", one_state(R"("military":{"phaseout":[1,2]})"),
       "invalid length 2, expected struct ExclusionPhaseout with 4 elements"},
      {"a HouseholdCap of five values", one_state(R"("retirement":{"household":[62,1,2,3,4]})"),
       "invalid length 5, expected struct HouseholdCap with 9 elements"},
      {"BirthYearDeduction of two values", one_state(R"("birth_year_deductions":[[1950,1960]])"),
       "invalid length 3, expected struct BirthYearDeduction with 7 elements"},
      {"AgiFloorTax of one value", one_state(R"("agi_floor_tax":[15000000])"),
       "invalid length 1, expected struct AgiFloorTax with 2 elements"},
      {"an AgiTables table as an array",
       one_state(R"("agi_tables":{"exemption":[],"addback":{},"recapture":{},"credit":{}})"),
       "invalid type: sequence, expected a map"},
      {"an AgiTables row of three",
       one_state(R"("agi_tables":{"exemption":{"single":[[0,1,2]]},"addback":{},"recapture":{},)"
                 R"("credit":{}})"),
       "trailing characters"},
      {"age 300", one_state(R"("age_allowance":{"age":300,"amount":1})"),
       "invalid value: integer `300`, expected u8"},
      {"age -1", one_state(R"("retirement":{"caps":[[-1,5]]})"),
       "invalid value: integer `-1`, expected u8"},
      {"a record as a string", one_state(R"("retirement":"all")"),
       "invalid type: string \"all\", expected struct RetirementExclusion"},
      {"null inside a record", one_state(R"("military":{"age_caps":null})"),
       "invalid type: null, expected a sequence"},
      {"a second value", one_state("") + " {}", "trailing characters"},
      {"StateTaxYear without states", R"({"year":2026,"source":"s"})", "missing field `states`"},
  };
  for (const auto& c : cases) {
    const auto year = StateTaxYear::from_json(c.text);
    ASSERT_FALSE(year) << c.name;
    EXPECT_EQ(year.error().message, c.message) << c.name << "\n" << c.text;
    // Faults found by the reader carry a position, unlike the recapture width fault, which is
    // found after reading.
    EXPECT_TRUE(year.error().position) << c.name;
  }
}

// The recapture phase-in divides by its width, so a width that is not positive is refused at
// read, naming the state.
TEST(StateData, RefusesARecaptureWidthThatIsNotPositive) {
  // The width is passed as text and placed without quotes, so the JSON holds a plain number. The
  // other values are filler that has to be valid, or the read would fail before the width is
  // checked.
  const auto with_width = [](const char* width) {
    return one_state(std::string(R"("recapture":{"agi_over":1,"agi_full":2,"phase_width":)") +
                     width + R"(,"tops_single":[5],"tops_joint":[5]})");
  };
  // 0 and -5 lie on the refused side and 1 is the smallest whole width that is accepted.
  const struct {
    const char* width;
    const char* message;  // nullptr: read
  } cases[] = {
      {"0", "state XX: recapture phase_width must be positive, found 0"},
      {"-5", "state XX: recapture phase_width must be positive, found -5"},
      {"1", nullptr},
  };
  for (const auto& c : cases) {
    const auto year = StateTaxYear::from_json(with_width(c.width));
    if (c.message == nullptr) {
      ASSERT_TRUE(year) << c.width << ": " << year.error().text();
      EXPECT_EQ(xx(*year).recapture->phase_width, 1);
    } else {
      ASSERT_FALSE(year) << c.width;
      // Both the state code and the width found belong to the message, so the two refused cases
      // expect different texts.
      EXPECT_EQ(year.error().message, c.message);
    }
  }
}

TEST(StateData, LookupUpperCasesAsciiLettersOnly) {
  // The second code starts with a non-ASCII capital letter, which shows that the lookup changes a
  // to z and no other bytes.
  const auto year = StateTaxYear::from_json(
      year_of(R"("NY":)" + entry("", "New York") + R"(,"É1":)" + entry("", "Other")));
  ASSERT_TRUE(year);
  // The spaces show that codes are not trimmed, and "N" shows that a prefix does not match. "é1"
  // misses because its first letter is not upper-cased, while "É1" matches byte for byte.
  const struct {
    const char* code;
    const char* found;
  } cases[] = {{"NY", "New York"}, {"ny", "New York"}, {"nY", "New York"}, {" NY", nullptr},
               {"NY ", nullptr},   {"N", nullptr},     {"é1", nullptr},    {"É1", "Other"}};
  for (const auto& c : cases) {
    const StateRules* rules = year->get(c.code);
    if (c.found == nullptr) {
      EXPECT_EQ(rules, nullptr) << c.code;
    } else {
      ASSERT_NE(rules, nullptr) << c.code;
      EXPECT_EQ(rules->name, c.found);
    }
  }
}

}  // namespace
}  // namespace fin_plan::tax::state
