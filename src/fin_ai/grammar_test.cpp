/*
 * Pins the exact text of compiled grammars, of refusals and of check failures. Most tests are
 * tables: small helpers parse JSON literals, run the compiler or the checker and turn either
 * outcome into one string, so that successes and failures are compared alike. The task tables take
 * their schemas from the built-in tasks, and the golden test reads its expected grammars from data
 * files. Because whole strings are compared, a change of spacing, rule order or wording shows up
 * here.
 */
#include "fin_ai/grammar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fin_ai/task.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"

namespace fin_ai::grammar {
namespace {

// A literal that does not parse records a failure with its text, and the test goes on with a
// default value instead of reading an empty result.
fin_json::Value parse(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : fin_json::Value();
}

// The grammar without the base rules every grammar ends with.
std::string own_rules(std::string_view schema) {
  // A refusal is returned as text with its own prefix, which lets one string comparison cover both
  // outcomes and lets the refusal table reuse this helper.
  Result<std::string> grammar = schema_to_gbnf(parse(schema));
  if (!grammar) return "refused: " + grammar.error().text();
  // Checked before the cut below, which removes the base rules by length alone.
  EXPECT_TRUE(grammar->ends_with(BASE_RULES));
  return grammar->substr(0, grammar->size() - BASE_RULES.size());
}

// Reads in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string, which equals no grammar, since BASE_RULES is part of each one.
std::string golden(std::string_view task) {
  std::ifstream in(std::string(VANTRY_TESTDATA) + "/grammars/" + std::string(task) + ".gbnf",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares each built-in task's grammar byte for byte with its file, which is named after the
// task. An intended change to the compiler's output or to a task's schema needs the files updated
// with it.
TEST(SchemaToGbnf, TheBuiltInTasksGiveTheirGoldenGrammars) {
  for (const task::TaskSpec& spec : task::tasks()) {
    const auto schema = task::task_schema(spec);
    // An assertion that ends the test, because the next step dereferences the schema; the same
    // holds for the grammar below.
    ASSERT_TRUE(schema.has_value()) << spec.name;
    const auto grammar = schema_to_gbnf(*schema);
    ASSERT_TRUE(grammar.has_value()) << spec.name << ": " << grammar.error().text();
    EXPECT_EQ(*grammar, golden(spec.name)) << spec.name;
    EXPECT_TRUE(grammar->ends_with("null ::= \"null\" ws\n")) << spec.name;
  }
  // Looks at a golden file itself, so an empty or wrongly located file is noticed apart from the
  // loop.
  EXPECT_TRUE(golden("explain").starts_with(R"(root ::= "{" ws "\"text\"" ws ":" ws string "}" ws)"
                                            "\n"));
  // Holds the length of the base rules, so that an accidental edit to them shows even if the files
  // are changed to match.
  EXPECT_EQ(BASE_RULES.size(), 306u);
}

// The two schemas differ in the order of their keys and of the required list, yet a comes before b
// in both grammars. The order of enum values is the same in both, as that order does reach the
// grammar.
TEST(SchemaToGbnf, KeyOrderOfTheSchemaTextDoesNotMatter) {
  EXPECT_EQ(own_rules(R"({"type":"object","required":["b","a"],"properties":{
                "b":{"type":"integer"},"a":{"enum":["x","y"],"type":"string"}}})"),
            own_rules(R"({"properties":{"a":{"type":"string","enum":["x","y"]},
                "b":{"type":"integer"}},"required":["a","b"],"type":"object"})"));
}

TEST(SchemaToGbnf, Edges) {
  // The first member labels the case in a failure message; the last is the expected text without
  // the base rules.
  struct Case {
    const char* what;
    const char* schema;
    const char* rules;
  };
  // Each expected rule ends in a newline, added as an ordinary literal because a raw string would
  // keep the backslash. In "arrays of arrays" the inner array is compiled first and takes number
  // 1, so the outer one repeats root-item-2. In "ref to the whole schema" the root is compiled a
  // second time as "def-", and the reference inside that copy points back to it. In "required then
  // optional" a precedes b although required lists b first. "allOf of one" ignores the integer
  // type next to it, as allOf is read earlier.
  const Case cases[] = {
      {"all optional",
       R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
       R"(root ::= "{" ws ("\"a\"" ws ":" ws string ("," ws "\"b\"" ws ":" ws string)? | "\"b\"" ws ":" ws string | ) "}" ws)"
       "\n"},
      {"required then optional",
       R"({"type":"object","required":["b","a"],"properties":{"a":{"type":"null"},"b":{"type":"boolean"},"c":{"type":"number"}}})",
       R"(root ::= "{" ws "\"a\"" ws ":" ws null "," ws "\"b\"" ws ":" ws boolean ("," ws "\"c\"" ws ":" ws number)? "}" ws)"
       "\n"},
      {"no properties", R"({"type":"object"})", "root ::= \"{\" ws  \"}\" ws\n"},
      {"arrays of arrays", R"({"type":"array","items":{"type":"array","items":{"type":"string"}}})",
       R"(root ::= "[" ws (root-item-2 ("," ws root-item-2)*)? "]" ws)"
       "\n"
       "root-item-1 ::= string\n"
       R"(root-item-2 ::= "[" ws (root-item-1 ("," ws root-item-1)*)? "]" ws)"
       "\n"},
      {"minItems 1", R"({"type":"array","minItems":1,"items":{"type":"integer"}})",
       R"(root ::= "[" ws root-item-1 ("," ws root-item-1)* "]" ws)"
       "\nroot-item-1 ::= integer\n"},
      {"minItems 0", R"({"type":"array","minItems":0,"items":{"type":"integer"}})",
       R"(root ::= "[" ws (root-item-1 ("," ws root-item-1)*)? "]" ws)"
       "\nroot-item-1 ::= integer\n"},
      {"minItems 1.0", R"({"type":"array","minItems":1.0,"items":{"type":"integer"}})",
       R"(root ::= "[" ws (root-item-1 ("," ws root-item-1)*)? "]" ws)"
       "\nroot-item-1 ::= integer\n"},
      {"ref to the whole schema", R"({"type":"object","properties":{"next":{"$ref":"#"}}})",
       R"(def- ::= "{" ws ("\"next\"" ws ":" ws def- | ) "}" ws)"
       "\n"
       R"(root ::= "{" ws ("\"next\"" ws ":" ws def- | ) "}" ws)"
       "\n"},
      {"refs sharing a name",
       R"({"type":"object","required":["x","y"],"properties":{"x":{"$ref":"#/defs/a_b"},"y":{"$ref":"#/defs/a-b"}},
           "defs":{"a_b":{"type":"string"},"a-b":{"type":"integer"}}})",
       "def-a-b ::= string\n"
       R"(root ::= "{" ws "\"x\"" ws ":" ws def-a-b "," ws "\"y\"" ws ":" ws def-a-b "}" ws)"
       "\n"},
      {"item rules of a def",
       R"({"$ref":"#/$defs/list","$defs":{"list":{"type":"array","items":{"type":"string"}}}})",
       R"(def-list ::= "[" ws (def-list-item-1 ("," ws def-list-item-1)*)? "]" ws)"
       "\ndef-list-item-1 ::= string\nroot ::= def-list\n"},
      {"allOf of one", R"({"allOf":[{"type":"string"}],"type":"integer"})", "root ::= string\n"},
      {"anyOf and type lists", R"({"anyOf":[{"type":["string","null"]},{"const":5}]})",
       "root ::= ((string | null) | \"5\" ws)\n"},
      {"const texts and enums", R"({"enum":["a\"b",null,{"k":[1,true]}]})",
       R"(root ::= ("\"a\\\"b\"" | "null" | "{\"k\":[1,true]}") ws)"
       "\n"},
      {"const before type", R"({"const":null,"type":"string"})", "root ::= \"null\" ws\n"},
      {"a property name to escape",
       R"({"type":"object","required":["a\"b"],"properties":{"a\"b":{"type":"string"}}})",
       R"(root ::= "{" ws "\"a\\\"b\"" ws ":" ws string "}" ws)"
       "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(own_rules(c.schema), c.rules) << c.what;
}

// Covers the refusals by the detail that ends their message. The nested cases, a bad allOf part
// and a property schema of true, show that an inner refusal reaches the top unaltered.
TEST(SchemaToGbnf, RefusalsReadAsInvalidInput) {
  // An empty $ref lacks the leading "#" and so counts as external, with nothing after the label.
  // An empty allOf gives the same message as one with two parts, since anything but one part is
  // refused.
  const std::pair<const char*, const char*> cases[] = {
      {R"(5)", "a schema must be an object"},
      {R"({})", "a schema needs type, enum, const, anyOf, oneOf or $ref"},
      {R"({"title":"t","minimum":1})", "a schema needs type, enum, const, anyOf, oneOf or $ref"},
      {R"({"type":5})", "a schema needs type, enum, const, anyOf, oneOf or $ref"},
      {R"({"$ref":"other.json#/a"})", "external $ref other.json#/a"},
      {R"({"$ref":""})", "external $ref "},
      {R"({"$ref":"#/defs/none","defs":{}})", "unresolved $ref #/defs/none"},
      {R"({"allOf":[]})", "allOf with several parts"},
      {R"({"allOf":[{"type":"string"},{"type":"string"}]})", "allOf with several parts"},
      {R"({"allOf":["string"]})", "a schema must be an object"},
      {R"({"type":["string",5]})", "non-string type"},
      {R"({"type":"date"})", "type date"},
      {R"({"type":"String"})", "type String"},
      {R"({"type":"array"})", "array without items"},
      {R"({"type":"object","required":["a"],"properties":{"b":{"type":"string"}}})",
       "required property a has no schema"},
      {R"({"type":"object","properties":{"a":true}})", "a schema must be an object"},
  };
  for (const auto& [schema, detail] : cases) {
    // The expected prefix is joined from three sources: "refused: " from the helper, "invalid
    // input: " from Error::text, and the rest from the compiler's own refusal text.
    EXPECT_EQ(
        own_rules(schema),
        std::string("refused: invalid input: schema not supported by the grammar compiler: ") +
            detail)
        << schema;
  }
}

TEST(GrammarPieces, LiteralsAndNames) {
  // In the input, the g after \x01 ends the hex escape, as g is no hex digit. The control byte and
  // é come through unchanged, while the single backslash before f is doubled.
  EXPECT_EQ(gbnf_literal("a\tb\nc\rd\"e\\f\x01g é"), "\"a\\tb\\nc\\rd\\\"e\\\\f\x01g é\"");
  EXPECT_EQ(json_literal(parse(R"("retireAt")")), R"("\"retireAt\"")");
  EXPECT_EQ(json_literal(parse("\"tab\\there\\u0001\"")), R"("\"tab\\there\\u0001\"")");
  EXPECT_EQ(json_literal(parse("5")), "\"5\"");
  EXPECT_EQ(sanitize_name("change_kind"), "change-kind");
  // The space gives the second dash.
  EXPECT_EQ(sanitize_name("Café 2"), "Caf--2");  // é is one character, one "-"
}

// --- The reply checker --------------------------------------------------------------------------

std::string check(std::string_view schema, std::string_view reply) {
  // Reduces a check to one string, "pass" or the failure text. The parsed temporaries last until
  // the call returns, and the error owns its text, so nothing refers to them afterwards.
  auto checked = validate(parse(schema), parse(reply), "$");
  return checked ? "pass" : checked.error();
}

// An unknown task name yields "no task", which no row expects, so a renamed task fails its rows
// instead of dereferencing null.
std::string check_task(std::string_view task, std::string_view reply) {
  const task::TaskSpec* spec = task::find_task(task);
  if (spec == nullptr) return "no task";
  auto checked = validate(*task::task_schema(*spec), parse(reply), "$");
  return checked ? "pass" : checked.error();
}

// Runs replies against the built-in tasks' own schemas, so a changed limit or category of shape in
// a task shows up here as well as a change in the checker.
TEST(Validate, TheTaskSchemas) {
  struct Case {
    const char* task;
    const char* reply;
    const char* want;
  };
  // The two rows of é differ by a character or so around the limit of 20; each é takes two bytes,
  // so a byte count would have let both through. An id of 1.5 fails as a type, whereas 2.0 passes
  // as an integer. The change with age 20 is reported at "$.changes[0]" with zero matches, because
  // messages from inside oneOf branches are dropped.
  const Case cases[] = {
      {"explain", R"({"text":"short"})", "$.text: shorter than 20 characters"},
      {"explain", R"({"txt":"a long enough explanation"})", R"($: missing required field "text")"},
      {"explain", R"([1])", "$: expected object"},
      {"explain", R"({"text":"ééééééééééééééééééé"})", "$.text: shorter than 20 characters"},
      {"explain", R"({"text":"éééééééééééééééééééé"})", "pass"},
      {"categorize", R"({"items":[{"id":1,"category":"Food"},{"id":-2,"category":"Rent"}]})",
       "$.items[1].id: below 0"},
      {"categorize", R"({"items":[{"id":1.5,"category":"Food"}]})",
       "$.items[0].id: expected integer"},
      {"categorize", R"({"items":[{"id":2.0,"category":"Food"}]})", "pass"},
      {"categorize", R"({"items":[]})", "pass"},
      {"ask_route", R"({"intent":"spend"})", "$.intent: not one of the allowed values"},
      {"ask_route", R"({"intent":"spending","month":13})", "$.month: above 12"},
      {"name_statement", R"({"institution":"Bank","last4":12})",
       "$.last4: expected string or null"},
      {"name_statement", R"({"institution":"Bank","last4":"12345"})",
       "$.last4: longer than 4 characters"},
      {"name_statement", R"({"institution":"Bank","last4":null})", "pass"},
      {"whatif", R"({"changes":[]})", "$.changes: fewer than 1 items"},
      {"whatif", R"({"changes":[{"kind":"retireAt","person":0,"age":20}]})",
       "$.changes[0]: must match exactly one shape, matches 0"},
      {"whatif", R"({"changes":[{"kind":"retireAt","person":0,"age":65}]})", "pass"},
      {"whatif",
       R"({"changes":[{"kind":"plannedCost","label":"Roof","cents":-5000000,"year":2031}]})",
       "pass"},
      {"suggest_assumptions", R"({"suggestions":[{},{},{},{},{},{}]})",
       "$.suggestions: more than 5 items"},
      {"estimate_value",
       R"({"low":1,"likely":2.5,"high":3,"basis":"recent sales nearby","note":1})", "pass"},
      {"estimate_value", R"({"low":-0.5,"likely":2,"high":3,"basis":"recent sales nearby"})",
       "$.low: below 0"},
  };
  // The task and reply are printed on a mismatch to identify the row.
  for (const Case& c : cases)
    EXPECT_EQ(check_task(c.task, c.reply), c.want) << c.task << " " << c.reply;
}

// Uses small schemas that break several keywords at once, so the expected text shows which check
// comes first.
TEST(Validate, OrderFormsAndBounds) {
  struct Case {
    const char* schema;
    const char* reply;
    const char* want;
  };
  // The row with type string and reply 1 breaks type, enum and const, and the type is what gets
  // reported. A const of 1 does not accept 1.0, although the type integer accepts 2.0. For 3, both
  // integer and number match, which makes two shapes; for 3.5 just number does. In the
  // two-property row, a is reported before b although the schema text lists b first. A bound of
  // 1e20 is printed in full digits, and a minimum written as the string "5" restricts nothing.
  const Case cases[] = {
      // The first failure in the fixed order: type, enum, const, anyOf, oneOf, then the kind.
      {R"({"type":"string","enum":["a"],"const":"a"})", "1", "$: expected string"},
      {R"({"enum":["a"],"const":"b"})", R"("b")", "$: not one of the allowed values"},
      {R"({"const":"retireAt"})", R"("raise")", R"($: must equal "retireAt")"},
      {R"({"const":1})", "1.0", "$: must equal 1"},
      {R"({"const":{"b":[1,2],"a":null}})", R"({"a":null,"b":[1,2]})", "pass"},
      {R"({"enum":[]})", "null", "$: not one of the allowed values"},
      {R"({"anyOf":[{"type":"string"},{"minimum":5}]})", "3",
       "$: matches none of the allowed shapes"},
      {R"({"anyOf":[]})", "3", "$: matches none of the allowed shapes"},
      {R"({"oneOf":[{"type":"integer"},{"type":"number"}]})", "3",
       "$: must match exactly one shape, matches 2"},
      {R"({"oneOf":[{"type":"integer"},{"type":"number"}]})", "3.5", "pass"},
      // Counts before members; required before properties; properties in key order.
      {R"({"minItems":3,"items":{"type":"string"}})", "[1]", "$: fewer than 3 items"},
      {R"({"items":{"type":"string"}})", R"(["a",2,3])", "$[1]: expected string"},
      {R"({"required":["z"],"properties":{"a":{"type":"string"}}})", R"({"a":1})",
       R"($: missing required field "z")"},
      {R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})", R"({"b":1,"a":2})",
       "$.a: expected string"},
      {R"({"properties":{"a.b":{"maximum":1}}})", R"({"a.b":2})", "$.a.b: above 1"},
      // Type names: integral floats are integers, unknown names accept all, empty lists check none.
      {R"({"type":"integer"})", "2.0", "pass"},
      {R"({"type":"integer"})", "-2.5", "$: expected integer"},
      {R"({"type":"Integer"})", R"("text")", "pass"},
      {R"({"type":[]})", R"("text")", "pass"},
      {R"({"type":[5,"boolean"]})", "null", "$: expected boolean"},
      // Bounds: shortest plain decimals; count bounds only as non-negative integers.
      {R"({"minimum":0.5})", "0.25", "$: below 0.5"},
      {R"({"maximum":100000000000})", "100000000001", "$: above 100000000000"},
      {R"({"maximum":1e20})", "1e21", "$: above 100000000000000000000"},
      {R"({"minimum":0})", R"("text")", "pass"},
      {R"({"minimum":"5"})", "1", "pass"},
      {R"({"minLength":2.0})", R"("a")", "pass"},
      {R"({"minLength":-1,"maxLength":2})", R"("abc")", "$: longer than 2 characters"},
      {R"({"maxItems":1.5})", "[1,2,3]", "pass"},
      // Keywords the checker does not read, and schemas that are no objects.
      {R"({"$ref":"#/defs/x","pattern":"^a$","additionalProperties":false})", R"({"q":1})", "pass"},
      {R"({"items":[{"type":"string"}]})", "[1]", "pass"},
      {"true", "1", "pass"},
  };
  // Schema and reply together identify a failing row, as these cases carry no label.
  for (const Case& c : cases)
    EXPECT_EQ(check(c.schema, c.reply), c.want) << c.schema << " " << c.reply;
}

}  // namespace
}  // namespace fin_ai::grammar
