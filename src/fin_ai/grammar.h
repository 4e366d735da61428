#pragma once

// JSON Schema to GBNF, and the reply checker.
//
// The compiler turns a task's reply schema into a grammar whose start rule is `root`, so that
// generation can only produce text of the schema's shape. It reads $ref, const, enum, anyOf,
// oneOf, allOf, type, properties, required, items and minItems; what a grammar does not hold
// (lengths, ranges, counts, the "exactly one" of oneOf) is left to `validate`, which every reply
// passes before it is used. Both are pure functions of their arguments.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "fin_ai/error.h"

namespace fin_json {
class Value;
}  // namespace fin_json

namespace fin_ai::grammar {

// White space, strings, integers and numbers of at most 16 integer digits without leading
// zeros, booleans and null; appended after every grammar's own rules.
inline constexpr std::string_view BASE_RULES = R"gbnf(ws ::= | " " | "\n" [ \t]{0,20}
string ::= "\"" ( [^"\\\x7F\x00-\x1F] | "\\" (["\\/bfnrt] | "u" [0-9a-fA-F]{4}) )* "\"" ws
integer ::= "-"? ([0-9] | [1-9] [0-9]{0,15}) ws
number ::= "-"? ([0-9] | [1-9] [0-9]{0,15}) ("." [0-9]+)? ([eE] [-+]? [0-9]+)? ws
boolean ::= ("true" | "false") ws
null ::= "null" ws
)gbnf";

// One compilation: the whole schema (references resolve against it), the named rules made so
// far in byte order of their names (all but the base rules), and the count of array item rules.
struct GrammarContext {
  const fin_json::Value& schema;
  std::map<std::string, std::string> rules;
  std::uint64_t counter = 0;
};

// The grammar text: every named rule in name order, one per line, then BASE_RULES.
[[nodiscard]] Result<std::string> schema_to_gbnf(const fin_json::Value& schema);

// The expression of one schema node. `rule_name` is the named rule the node belongs to ("root"
// or a "def-" rule); it names the item rules of the arrays met inside the node.
[[nodiscard]] Result<std::string> compile_schema(GrammarContext& context,
                                                 const fin_json::Value& node,
                                                 std::string_view rule_name);
// The expression of one type name of a node.
[[nodiscard]] Result<std::string> compile_type(GrammarContext& context, std::string_view type_name,
                                               const fin_json::Value& node,
                                               std::string_view rule_name);

// A GBNF string literal matching the text exactly.
[[nodiscard]] std::string gbnf_literal(std::string_view text);
// gbnf_literal of the value's compact JSON text.
[[nodiscard]] std::string json_literal(const fin_json::Value& value);
// ASCII letters and digits kept, every other character (not byte) replaced by "-".
[[nodiscard]] std::string sanitize_name(std::string_view text);

// Checks a value against a schema node; the first failure as "{path}: {what failed}". Paths
// read "$", "$.changes[0].age". It never fails itself.
[[nodiscard]] std::expected<void, std::string> validate(const fin_json::Value& schema,
                                                        const fin_json::Value& value,
                                                        std::string_view path);

}  // namespace fin_ai::grammar
