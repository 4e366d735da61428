/*
 * Pins the exact JSON text and error messages of the what-if change and reply. Inputs are read
 * along two roads, straight from text and through a parsed generic value, because the two differ
 * in error positions, in the order fields are checked and in how repeated keys are treated. The
 * helpers reduce a success or a failure to one string, so a table of expected strings covers both.
 * The writing tests then go the other way, from built records to text and back.
 */
#include "fin_app/assistant/whatif_change.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

// The change written back, or the reader's error.
std::string text_road(std::string_view text) {
  auto change = Change::read_json(text);
  // Returning the error in place of the output lets one comparison in the table check a good read
  // and a refused one alike.
  if (!change) return change.error();
  std::string out;
  change->write_json(out);
  return out;
}

// The same input by way of a generic value. Positions in the text are lost once the value exists,
// so the messages here end without a line and column.
std::string value_road(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  // The prefix sets a failure to parse the text at all apart from a refused change; no row of the
  // table expects it, so seeing it means a row's input is malformed JSON.
  if (!value) return "parse: " + value.error().text();
  auto change = Change::from_ipc_value(*value);
  if (!change) return change.error();
  std::string out;
  change->write_json(out);
  return out;
}

std::string text_of(const fin_json::Value& value) {
  std::string out;
  fin_json::json_write_value(out, value);
  return out;
}

// Must list the kinds in the order json_tagged declares them, since the unknown-variant message is
// compared word for word. A kind added or moved there has to be added or moved here.
constexpr std::string_view kKinds =
    "`setPick`, `retireAt`, `spending`, `moveTo`, `oneTime`, `raise`, `plannedCost`, "
    "`setBalance`, `spendingRule`, `withdrawalOrder`, `income`";

// Covers refusals as well as good reads: wrong types, missing, repeated and unknown fields,
// numbers out of range and arrays of the wrong length. Unknown fields such as "note" are skipped,
// even when they belong to another kind, as "age" does in a raise.
TEST(ChangeReading, BothRoads) {
  struct Case {
    std::string_view text;
    std::string text_road;   // with the position
    std::string value_road;  // keys in byte order, the last of a repeated key kept
  };
  // Kinds are matched with their case, so "Spending" is unknown although "spending" is not. The
  // value road expects this text as it is; the text road adds the position, column 18 being the
  // closing quote of the bad name.
  const std::string unknown = "unknown variant `Spending`, expected one of " + std::string(kKinds);
  // A bad tag is reported where the tag stands, but a bad field at the bracket that closes the
  // change: in {"kind":"spending","cents":1.5} the number ends at column 30 and the error says 31.
  // For a repeated "person" the text road refuses the input, while the value road keeps the last
  // one, 1. Whole numbers written as 65.0 or 1e5 count as floating point and are refused.
  const std::vector<Case> cases = {
      {R"({"cents":9000000,"kind":"spending"})", R"({"kind":"spending","cents":9000000})",
       R"({"kind":"spending","cents":9000000})"},
      {R"({"kind":"raise","person":0,"bp":300,"note":{"a":[1,"x"]},"age":"old"})",
       R"({"kind":"raise","person":0,"bp":300})", R"({"kind":"raise","person":0,"bp":300})"},
      {R"({"kind":"Spending","cents":1})", unknown + " at line 1 column 18", unknown},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9",
       "invalid type: integer `5`, expected variant identifier"},
      {R"({"cents":1})", "missing field `kind` at line 1 column 11", "missing field `kind`"},
      {R"({"kind":"spending"})", "missing field `cents` at line 1 column 19",
       "missing field `cents`"},
      {R"({"kind":"retireAt","age":62})", "missing field `person` at line 1 column 28",
       "missing field `person`"},
      {R"({"kind":"oneTime","label":5})",
       "invalid type: integer `5`, expected a string at line 1 column 28",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"oneTime","person":0,"label":"Bonus","person":1,"cents":5,"year":2030})",
       "duplicate field `person` at line 1 column 78",
       R"({"kind":"oneTime","label":"Bonus","person":1,"cents":5,"year":2030})"},
      // The first bad value: document order on the text road, byte order on the value road.
      {R"({"person":-1,"kind":"retireAt","age":1.5})",
       "invalid value: integer `-1`, expected usize at line 1 column 41",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"kind":"spending","cents":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 31",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"kind":"spending","cents":1e5})",
       "invalid type: floating point `100000.0`, expected i64 at line 1 column 31",
       "invalid type: floating point `100000.0`, expected i64"},
      {R"({"kind":"retireAt","person":0,"age":65.0})",
       "invalid type: floating point `65.0`, expected i32 at line 1 column 41",
       "invalid type: floating point `65.0`, expected i32"},
      {R"({"kind":"retireAt","person":0,"age":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 47",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"kind":"spending","cents":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"income","label":"Pension","person":1,"cents":2400000,"incomeKind":"pension"})",
       R"({"kind":"income","label":"Pension","person":1,"cents":2400000,"incomeKind":"pension","startYear":null})",
       R"({"kind":"income","label":"Pension","person":1,"cents":2400000,"incomeKind":"pension","startYear":null})"},
      {R"({"kind":"income","label":"P","person":1,"cents":2,"incomeKind":"other","startYear":null})",
       R"({"kind":"income","label":"P","person":1,"cents":2,"incomeKind":"other","startYear":null})",
       R"({"kind":"income","label":"P","person":1,"cents":2,"incomeKind":"other","startYear":null})"},
      {R"({"kind":"moveTo","state":null})",
       "invalid type: null, expected a string at line 1 column 30",
       "invalid type: null, expected a string"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Change at line 1 column 1",
       "invalid type: integer `7`, expected internally tagged enum Change"},
      {"null", "invalid type: null, expected internally tagged enum Change at line 1 column 4",
       "invalid type: null, expected internally tagged enum Change"},
      // The array form: the tag, then the fields by position.
      {R"(["retireAt",0,62])", R"({"kind":"retireAt","person":0,"age":62})",
       R"({"kind":"retireAt","person":0,"age":62})"},
      {R"(["retireAt",0])",
       "invalid length 1, expected struct variant Change::RetireAt with 2 elements at line 1 "
       "column 14",
       "invalid length 1, expected struct variant Change::RetireAt with 2 elements"},
      {R"(["retireAt",0,62,1])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 19",
       "invalid length 3, expected 2 elements in sequence"},
      {R"(["spending",1,2])",
       "invalid length 2, expected 1 element in sequence at line 1 column 16",
       "invalid length 2, expected 1 element in sequence"},
      {R"(["oneTime","Bonus",0,5])",
       "invalid length 3, expected struct variant Change::OneTime with 4 elements at line 1 "
       "column 23",
       "invalid length 3, expected struct variant Change::OneTime with 4 elements"},
      {R"(["income","Pension",1,100,"pension"])",
       R"({"kind":"income","label":"Pension","person":1,"cents":100,"incomeKind":"pension","startYear":null})",
       R"({"kind":"income","label":"Pension","person":1,"cents":100,"incomeKind":"pension","startYear":null})"},
      {"[]", "missing field `kind` at line 1 column 2", "missing field `kind`"},
      {"[3]", "invalid type: integer `3`, expected variant identifier at line 1 column 2",
       "invalid type: integer `3`, expected variant identifier"},
  };
  for (const Case& c : cases) {
    // The input is streamed after each check because a mismatch would otherwise not say which row
    // of the table it came from.
    EXPECT_EQ(text_road(c.text), c.text_road) << c.text;
    EXPECT_EQ(value_road(c.text), c.value_road) << c.text;
  }
}

// Holds one row for each of the eleven kinds. Nothing ties the table to the declaration, so a new
// kind goes untested until a row is added for it.
TEST(ChangeWriting, EveryKindWritesAndReadsBack) {
  using C = Change;
  struct Case {
    Change change;
    std::string_view text;
  };
  // The initialisers are positional and depend on the member order in Change: RetireAt{1, 62} is
  // person 1, age 62. Some values are chosen for their edge cases: negative cents must keep their
  // sign, and the quotes and line break in the bonus label must be escaped.
  const std::vector<Case> cases = {
      {C::SetPick{"real_return", "Cautious"},
       R"({"kind":"setPick","key":"real_return","label":"Cautious"})"},
      {C::RetireAt{1, 62}, R"({"kind":"retireAt","person":1,"age":62})"},
      {C::Spending{-9}, R"({"kind":"spending","cents":-9})"},
      {C::MoveTo{"FL"}, R"({"kind":"moveTo","state":"FL"})"},
      {C::OneTime{"Bonus \"Q1\"\n", 0, 500, 2030},
       R"({"kind":"oneTime","label":"Bonus \"Q1\"\n","person":0,"cents":500,"year":2030})"},
      {C::Raise{0, 300}, R"({"kind":"raise","person":0,"bp":300})"},
      {C::PlannedCost{"Roof", -100, 2031},
       R"({"kind":"plannedCost","label":"Roof","cents":-100,"year":2031})"},
      {C::SetBalance{"roth", 7}, R"({"kind":"setBalance","account":"roth","cents":7})"},
      {C::SpendingRule{"vpw"}, R"({"kind":"spendingRule","rule":"vpw"})"},
      {C::WithdrawalOrder{"blended"}, R"({"kind":"withdrawalOrder","order":"blended"})"},
      {C::Income{"Pension", 1, 2400000, "pension", 2032},
       R"({"kind":"income","label":"Pension","person":1,"cents":2400000,"incomeKind":"pension","startYear":2032})"},
  };
  for (const Case& c : cases) {
    std::string out;
    c.change.write_json(out);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(Change::read_json(out), c.change) << out;
    // The second round trip goes through the value form, where "kind" is no longer the first
    // member, so reading must not depend on its place.
    EXPECT_EQ(Change::from_ipc_value(c.change.to_value()), c.change) << out;
  }
  // The value form orders its members by key.
  EXPECT_EQ(text_of(Change(C::RetireAt{0, 62}).to_value()),
            R"({"age":62,"kind":"retireAt","person":0})");
  // An absent start year is written as null, not dropped, in the value form too.
  EXPECT_EQ(text_of(Change(C::Income{"P", 0, 1, "other", std::nullopt}).to_value()),
            R"({"cents":1,"incomeKind":"other","kind":"income","label":"P","person":0,)"
            R"("startYear":null})");
}

TEST(WhatIfResultTest, ReplyWithAndWithoutPlanRuns) {
  // Only the message is set, so the expected text also fixes the defaults: not understood, both
  // lists empty and no plan runs.
  WhatIfResult none;
  none.message = "Try asking about retiring.";
  std::string out;
  none.write_json(out);
  EXPECT_EQ(out, R"({"understood":false,"message":"Try asking about retiring.","changes":[],)"
                 R"("descriptions":[],"before":null,"after":null})");
  // The same reply in value form has its members sorted, which puts "after" ahead of "before".
  EXPECT_EQ(text_of(none.to_value()),
            R"({"after":null,"before":null,"changes":[],"descriptions":[],)"
            R"("message":"Try asking about retiring.","understood":false})");

  WhatIfResult run;
  run.understood = true;
  run.message = "Here is what changes: You retire at 62.";
  run.changes = {Change::RetireAt{0, 62}};
  run.descriptions = {"You retire at 62"};
  run.before = fin_plan::QuickPlanResult{};
  run.before->success_rate = 0.5;
  // Copied before the run count is set, so the two results differ in that one number and the last
  // check can tell that "after" was read.
  run.after = run.before;
  run.after->runs = 500;
  std::string text;
  run.write_json(text);
  const std::string prefix =
      R"({"understood":true,"message":"Here is what changes: You retire at 62.",)"
      R"("changes":[{"kind":"retireAt","person":0,"age":62}],"descriptions":["You retire at 62"],)"
      R"("before":{"successRate":0.5,)";
  // Only the start is compared, up to the first member of "before". The remaining members of the
  // plan result can change without breaking this test.
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  const fin_json::Value value = run.to_value();
  EXPECT_EQ(text_of(*value.find("changes")), R"([{"age":62,"kind":"retireAt","person":0}])");
  EXPECT_EQ(value.find("after")->find("runs")->as_unsigned(), 500u);
}

}  // namespace
}  // namespace fin_app
