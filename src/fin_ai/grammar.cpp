/*
 * Turns a JSON Schema into GBNF text and checks JSON values against such a schema, by two separate
 * recursive walks. For the grammar, schema_to_gbnf starts compile_schema at the root, and one
 * GrammarContext carries the named rules and the item counter through the nested calls. Each call
 * returns an expression that its caller splices into its own text, while references and array
 * items are stored as named rules and give back or use just the name. The first refusal travels
 * unchanged up to the caller. For the check, validate hands the root to a walk that links each
 * place to its parent and stops at the first failure.
 */
#include "fin_ai/grammar.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "fin_json/value.h"
#include "fin_json/writer.h"

namespace fin_ai::grammar {
namespace {

using fin_json::Value;

// The compiler's refusals are built here, so they share one prefix and the InvalidInput kind;
// "type date" ends up as "invalid input: schema not supported by the grammar compiler: type date".
Error refusal(std::string_view detail) {
  return Error::invalid_input(
      fmt::format("schema not supported by the grammar compiler: {}", detail));
}

// Used both for an empty schema object and for one whose keywords give no shape, such as
// {"title":"t","minimum":1}.
constexpr std::string_view kNeedsKeyword = "a schema needs type, enum, const, anyOf, oneOf or $ref";

// A member of the node only when it has the given kind; a keyword of the wrong form is absent.
const Value* member(const Value& node, std::string_view key, Value::Kind kind) {
  // The result points into the node, so it lives no longer than the schema. Treating a wrong form
  // as absent lets compile_schema go on to the next keyword: {"enum":5,"type":"string"} compiles
  // as a string.
  const Value* found = node.find(key);
  return found != nullptr && found->kind() == kind ? found : nullptr;
}

// RFC 6901 over the whole schema; none when a step finds nothing.
const Value* resolve_pointer(const Value& root, std::string_view pointer) {
  // An empty pointer is the whole schema, which is how "#" refers to the root. Anything else must
  // start with a slash, so "#name" resolves to nothing.
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const Value* at = &root;
  pointer.remove_prefix(1);
  // One token is taken per turn: "/defs/a_b" steps to "defs", then to "a_b". With no slash left,
  // substr takes the rest and the turn ends in a return.
  for (;;) {
    const std::size_t slash = pointer.find('/');
    const std::string_view raw = pointer.substr(0, slash);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token += raw[i];
        continue;
      }
      // A tilde is valid only before 0 or 1. Both characters are consumed together, so "~01"
      // decodes once to "~1" and is not read again as a slash.
      if (i + 1 == raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return nullptr;
      token += raw[i + 1] == '0' ? '~' : '/';
      ++i;
    }
    if (at->is_object()) {
      at = at->find(token);
      if (at == nullptr) return nullptr;
    } else if (at->is_array()) {
      // Array steps take plain decimal indexes: "0" and "10" pass, while an empty token and "01"
      // find nothing.
      if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // Checking the end as well as the error code rejects "1x", where a number was read but text
      // remains; an index too large for size_t fails through the code.
      if (ec != std::errc{} || end != token.data() + token.size()) return nullptr;
      const Value::Array& elements = at->as_array();
      if (index >= elements.size()) return nullptr;
      at = &elements[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return at;
    pointer.remove_prefix(slash + 1);
  }
}

// Compiles the target into a rule of its own and returns the rule's name instead of its body. The
// name comes from the last pointer step: "#/$defs/list" gives "def-list", and "#" gives "def-".
Result<std::string> compile_ref(GrammarContext& context, std::string_view ref) {
  if (ref.empty() || ref.front() != '#')
    return std::unexpected(refusal(fmt::format("external $ref {}", ref)));
  const std::string_view path = ref.substr(1);
  const std::size_t slash = path.rfind('/');
  const std::string name =
      "def-" + sanitize_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A name already present serves repeated references and recursion alike.
  if (context.rules.contains(name)) return name;
  // The empty entry must exist before the target is compiled. A schema that refers to itself then
  // finds the name and stops there; without the entry the recursion would not end.
  context.rules.emplace(name, std::string());
  const Value* target = resolve_pointer(context.schema, path);
  if (target == nullptr) return std::unexpected(refusal(fmt::format("unresolved $ref {}", ref)));
  // The new name is passed down as the rule name, so arrays inside this target get item rules such
  // as "def-list-item-1".
  Result<std::string> body = compile_schema(context, *target, name);
  if (!body) return body;
  // Replaces the placeholder. On a failure above it stays empty, but schema_to_gbnf then returns
  // the error and writes no rules.
  context.rules[name] = std::move(*body);
  return name;
}

// "(" a " | " b ... ")" over members compiled one by one; the first failure ends it.
Result<std::string> alternation(GrammarContext& context, const Value::Array& members,
                                std::string_view rule_name) {
  std::string out = "(";
  for (std::size_t i = 0; i < members.size(); ++i) {
    Result<std::string> part = compile_schema(context, members[i], rule_name);
    if (!part) return part;
    if (i > 0) out += " | ";
    out += *part;
  }
  out += ")";
  return out;
}

// The JSON form of a property name: backslashes and double quotes escaped, nothing else.
std::string json_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Fixes the order of members in the generated text: required pairs first, then optional ones, each
// group in the order the properties object iterates. The order inside "required" plays no part,
// since that list is only searched.
Result<std::string> compile_object(GrammarContext& context, const Value& node,
                                   std::string_view rule_name) {
  const Value* properties = member(node, "properties", Value::Kind::object);
  const Value* required = member(node, "required", Value::Kind::array);
  std::vector<std::string_view> required_names;
  if (required != nullptr) {
    for (const Value& name : required->as_array()) {
      if (name.is_string()) required_names.push_back(name.as_string());
    }
  }
  // A required name without a property schema gives nothing to generate, so it is refused instead
  // of being left out of the grammar.
  for (std::string_view name : required_names) {
    if (properties == nullptr || !properties->as_object().contains(name)) {
      return std::unexpected(refusal(fmt::format("required property {} has no schema", name)));
    }
  }
  std::vector<std::string> required_pairs;
  std::vector<std::string> optional_pairs;
  if (properties != nullptr) {
    for (const auto& [key, schema] : properties->as_object()) {
      Result<std::string> value = compile_schema(context, schema, rule_name);
      if (!value) return value;
      // The name is escaped twice, first as JSON and then as GBNF: a"b becomes "a\"b" in the reply
      // and "\"a\\\"b\"" in the grammar. No ws follows the value, because value expressions bring
      // their own.
      std::string pair = fmt::format("{} ws \":\" ws {}", gbnf_literal(json_name(key)), *value);
      const bool is_required = std::find(required_names.begin(), required_names.end(),
                                         key.view()) != required_names.end();
      (is_required ? required_pairs : optional_pairs).push_back(std::move(pair));
    }
  }
  // White space before the comma is already consumed by the preceding value, so the separator has
  // ws on its right side only.
  constexpr std::string_view kSeparator = "\",\" ws ";
  std::string body;
  if (!required_pairs.empty()) {
    for (std::size_t i = 0; i < required_pairs.size(); ++i) {
      if (i > 0) fmt::format_to(std::back_inserter(body), " {}", kSeparator);
      body += required_pairs[i];
    }
    // At least one required pair stands in front here, so each optional pair can carry its own
    // leading comma and be left out independently.
    for (const std::string& pair : optional_pairs) {
      fmt::format_to(std::back_inserter(body), " ({}{})?", kSeparator, pair);
    }
  } else if (!optional_pairs.empty()) {
    // Each alternative starts at one optional pair and may add any later ones; the last,
    // empty alternative is the empty object.
    body = "(";
    // With no required pair, the first pair present must come without a comma, hence one
    // alternative per possible first pair. For a, b and c this gives a (, b)? (, c)? | b (, c)? |
    // c | and nothing. Pairs are written out again in each alternative, so three properties take
    // six pairs and the text grows with the square of their number.
    for (std::size_t i = 0; i < optional_pairs.size(); ++i) {
      body += optional_pairs[i];
      for (std::size_t j = i + 1; j < optional_pairs.size(); ++j) {
        fmt::format_to(std::back_inserter(body), " ({}{})?", kSeparator, optional_pairs[j]);
      }
      body += " | ";
    }
    body += ")";
  }
  // An object without properties leaves the body empty, which is where the two spaces between the
  // braces' literals in its rule come from.
  return fmt::format("\"{{\" ws {} \"}}\" ws", body);
}

Result<std::string> compile_array(GrammarContext& context, const Value& node,
                                  std::string_view rule_name) {
  // Found without a kind test, so an items value that is no object reaches compile_schema and is
  // refused there, with a different message from a missing one.
  const Value* items = node.find("items");
  if (items == nullptr) return std::unexpected(refusal("array without items"));
  // Compiled before the counter moves, so the arrays nested inside take the smaller numbers.
  Result<std::string> item = compile_schema(context, *items, rule_name);
  if (!item) return item;
  ++context.counter;
  // The counter is shared by the whole compilation, so two arrays under the same rule name still
  // get distinct item rules, such as "root-item-1" and "root-item-2".
  const std::string name = fmt::format("{}-item-{}", rule_name, context.counter);
  context.rules[name] = std::move(*item);
  // Only zero against non-zero matters to the grammar: minItems 3 yields the same list as 1, and
  // validate does the counting. A value like 1.0 is not an unsigned integer and counts as absent.
  const Value* min_items = member(node, "minItems", Value::Kind::unsigned_integer);
  const std::string list = fmt::format("{0} (\",\" ws {0})*", name);
  if (min_items != nullptr && min_items->as_unsigned() != 0) {
    return fmt::format("\"[\" ws {} \"]\" ws", list);
  }
  // The whole list is optional here, which admits the empty array.
  return fmt::format("\"[\" ws ({})? \"]\" ws", list);
}

}  // namespace

// Escapes tab, line feed, carriage return, quote and backslash; other bytes, UTF-8 sequences among
// them, are copied as they are. The two extra bytes reserved are the surrounding quotes.
std::string gbnf_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// Works on the JSON text, so a string keeps its own quotes inside the literal: the value
// "retireAt" gives "\"retireAt\"", while the number 5 gives "5".
std::string json_literal(const Value& value) {
  return gbnf_literal(fin_json::json_value_to_string(value));
}

std::string sanitize_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes the two bytes of é
    // yield one dash, written for its lead byte.
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? c : '-';
  }
  return out;
}

// Takes the first usable keyword in a fixed order: $ref, const, enum, anyOf, oneOf, allOf, type.
// Its siblings are then not read, so {"const":null,"type":"string"} allows just null. Moving a
// branch changes the grammar of schemas that carry several of these keywords.
Result<std::string> compile_schema(GrammarContext& context, const Value& node,
                                   std::string_view rule_name) {
  if (!node.is_object()) return std::unexpected(refusal("a schema must be an object"));
  if (node.as_object().empty()) return std::unexpected(refusal(kNeedsKeyword));
  if (const Value* ref = member(node, "$ref", Value::Kind::string)) {
    return compile_ref(context, ref->as_string());
  }
  // Looked up without a kind, because a const may be any JSON value, null included. The literal
  // covers the value alone, so ws is added here.
  if (const Value* constant = node.find("const")) return json_literal(*constant) + " ws";
  if (const Value* values = member(node, "enum", Value::Kind::array)) {
    std::string out = "(";
    const Value::Array& members = values->as_array();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += " | ";
      out += json_literal(members[i]);
    }
    // One ws after the group serves all the literals, none of which includes trailing white space.
    return out + ") ws";
  }
  if (const Value* any_of = member(node, "anyOf", Value::Kind::array)) {
    return alternation(context, any_of->as_array(), rule_name);
  }
  if (const Value* one_of = member(node, "oneOf", Value::Kind::array)) {
    return alternation(context, one_of->as_array(), rule_name);
  }
  if (const Value* all_of = member(node, "allOf", Value::Kind::array)) {
    const Value::Array& parts = all_of->as_array();
    // An alternation cannot say that several parts hold at once. A single part needs no combining
    // and is compiled in place of the node; an empty list is refused as well.
    if (parts.size() != 1) return std::unexpected(refusal("allOf with several parts"));
    return compile_schema(context, parts.front(), rule_name);
  }
  if (const Value* type = node.find("type")) {
    if (type->is_string()) return compile_type(context, type->as_string(), node, rule_name);
    // Each listed type is compiled against the same node, so in ["array","null"] the array
    // alternative still reads the node's items.
    if (type->is_array()) {
      std::string out = "(";
      const Value::Array& names = type->as_array();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].is_string()) return std::unexpected(refusal("non-string type"));
        Result<std::string> part = compile_type(context, names[i].as_string(), node, rule_name);
        if (!part) return part;
        if (i > 0) out += " | ";
        out += *part;
      }
      return out + ")";
    }
  }
  // Also reached when type is neither a string nor an array, for example 5.
  return std::unexpected(refusal(kNeedsKeyword));
}

// The five scalar names are returned unchanged because BASE_RULES defines rules of exactly those
// names; renaming one there without the other leaves a dangling reference. The comparison is
// case-sensitive, so "String" is refused.
Result<std::string> compile_type(GrammarContext& context, std::string_view type_name,
                                 const Value& node, std::string_view rule_name) {
  if (type_name == "string" || type_name == "integer" || type_name == "number" ||
      type_name == "boolean" || type_name == "null") {
    return std::string(type_name);
  }
  if (type_name == "array") return compile_array(context, node, rule_name);
  if (type_name == "object") return compile_object(context, node, rule_name);
  return std::unexpected(refusal(fmt::format("type {}", type_name)));
}

Result<std::string> schema_to_gbnf(const Value& schema) {
  // The context keeps a reference to the schema, which therefore has to outlive the compilation;
  // both end with this call.
  GrammarContext context{schema, {}, 0};
  Result<std::string> root = compile_schema(context, schema, "root");
  if (!root) return root;
  // The root body is stored last and overwrites nothing: reference rules start with "def-", and
  // item rules contain "-item-".
  context.rules["root"] = std::move(*root);
  std::string out;
  // The map iterates in name order, so the same schema gives the same text whatever order its
  // rules were made in.
  for (const auto& [name, body] : context.rules) {
    fmt::format_to(std::back_inserter(out), "{} ::= {}\n", name, body);
  }
  out += BASE_RULES;
  return out;
}

// --- The reply checker --------------------------------------------------------------------------

namespace {

bool matches_type(std::string_view name, const Value& value) {
  if (name == "null") return value.is_null();
  if (name == "boolean") return value.is_bool();
  if (name == "number") return value.is_number();
  // A float with no fractional part counts as an integer: 2.0 passes and 2.5 does not. The
  // finiteness test is needed since truncating infinity gives infinity back, which would compare
  // equal.
  if (name == "integer") {
    if (value.is_integer()) return true;
    if (value.kind() != Value::Kind::floating) return false;
    const double f = value.as_floating();
    return std::isfinite(f) && std::trunc(f) == f;
  }
  if (name == "string") return value.is_string();
  if (name == "array") return value.is_array();
  if (name == "object") return value.is_object();
  return true;  // a name the checker does not know restricts nothing
}

// The shortest decimal that reads back as the same double, never with an exponent: "0", "0.5",
// "100000000000".
std::string bound_text(double bound) {
  // Fixed notation can be long, with 309 digits before the point for the largest double, so the
  // buffer has room well beyond that.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, bound, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", bound);
  return std::string(buffer, end);
}

// Lengths count Unicode scalar values, not bytes.
std::size_t scalar_count(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 character, so "é" adds one although it takes two
  // bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A count bound holds only in the form of a non-negative integer; 2.0 or -1 is no bound.
const Value* count_bound(const Value& schema, std::string_view key) {
  return member(schema, key, Value::Kind::unsigned_integer);
}

// A place in the reply as a chain up to the root, written out only for the failure that is
// reported: most checks pass, and the branches of anyOf and oneOf drop their messages.
struct PathNode {
  // Points at a node held in an enclosing call of check, so a chain is valid only while that call
  // runs and must not be stored.
  const PathNode* parent = nullptr;
  std::string_view text;  // the root's path, or a member's key
  std::size_t index = 0;
  bool is_index = false;

  // The parent writes itself first, so the parts come out from the root down: "$", ".changes",
  // "[0]". The root prints its text without a dot, and keys are not quoted, so a member "a.b"
  // reads "$.a.b".
  void write(std::string& out) const {
    if (parent == nullptr) {
      out += text;
      return;
    }
    parent->write(out);
    if (is_index) {
      fmt::format_to(std::back_inserter(out), "[{}]", index);
    } else {
      out += '.';
      out += text;
    }
  }
};

// One failed check: "{path}: {what}" into the message when one is asked for; false either way.
template <class... Args>
bool fail(const PathNode& at, std::string* message, fmt::format_string<Args...> what,
          Args&&... args) {
  // Without a message neither path nor text is formatted. The false result lets callers write the
  // report and the return as one statement.
  if (message != nullptr) {
    message->clear();
    at.write(*message);
    *message += ": ";
    fmt::format_to(std::back_inserter(*message), what, std::forward<Args>(args)...);
  }
  return false;
}

// True when the value passes; a null message checks quietly.
bool check(const Value& schema, const Value& value, const PathNode& at, std::string* message) {
  // A schema that is no object restricts nothing here, so true passes any value, and so does an
  // items keyword given as an array.
  if (!schema.is_object()) return true;

  if (const Value* type = schema.find("type")) {
    // Most nodes pass: the names are gathered for the message only.
    bool named = false;
    // Two flags keep "no type name given" apart from "no name matched": an empty list, or one
    // without strings, checks nothing, while ["string","null"] fails on 5.
    bool matched = false;
    if (type->is_string()) {
      named = true;
      matched = matches_type(type->as_string(), value);
    } else if (type->is_array()) {
      for (const Value& name : type->as_array()) {
        if (!name.is_string()) continue;
        named = true;
        if (matches_type(name.as_string(), value)) {
          matched = true;
          break;
        }
      }
    }
    if (named && !matched) {
      std::vector<std::string_view> names;
      if (type->is_string()) names.push_back(type->as_string());
      if (type->is_array()) {
        for (const Value& name : type->as_array()) {
          if (name.is_string()) names.push_back(name.as_string());
        }
      }
      return fail(at, message, "expected {}", fmt::join(names, " or "));
    }
  }
  if (const Value* values = member(schema, "enum", Value::Kind::array)) {
    // An empty enum contains no equal value and so rejects everything.
    if (std::ranges::find(values->as_array(), value) == values->as_array().end()) {
      return fail(at, message, "not one of the allowed values");
    }
  }
  if (const Value* constant = schema.find("const")) {
    if (!(*constant == value)) {
      return fail(at, message, "must equal {}", fin_json::json_value_to_string(*constant));
    }
  }
  if (const Value* any_of = member(schema, "anyOf", Value::Kind::array)) {
    // Branches run with a null message, since a failing branch is no failure of the value while
    // another may pass. The report therefore names this place and not the spot inside a branch.
    if (std::ranges::none_of(any_of->as_array(), [&](const Value& branch) {
          return check(branch, value, at, nullptr);
        })) {
      return fail(at, message, "matches none of the allowed shapes");
    }
  }
  if (const Value* one_of = member(schema, "oneOf", Value::Kind::array)) {
    // All branches are counted, without stopping at the second match, because the message reports
    // the number.
    const auto passing = std::ranges::count_if(
        one_of->as_array(), [&](const Value& branch) { return check(branch, value, at, nullptr); });
    if (passing != 1) return fail(at, message, "must match exactly one shape, matches {}", passing);
  }

  // From here the value's own kind selects the keywords, so a minimum has no effect on a string
  // and minLength none on a number.
  if (value.is_number()) {
    const double number = value.to_double();
    const Value* minimum = schema.find("minimum");
    if (minimum != nullptr && minimum->is_number() && number < minimum->to_double()) {
      return fail(at, message, "below {}", bound_text(minimum->to_double()));
    }
    const Value* maximum = schema.find("maximum");
    if (maximum != nullptr && maximum->is_number() && number > maximum->to_double()) {
      return fail(at, message, "above {}", bound_text(maximum->to_double()));
    }
  } else if (value.is_string()) {
    const std::size_t length = scalar_count(value.as_string());
    if (const Value* min = count_bound(schema, "minLength"); min && length < min->as_unsigned()) {
      return fail(at, message, "shorter than {} characters", min->as_unsigned());
    }
    if (const Value* max = count_bound(schema, "maxLength"); max && length > max->as_unsigned()) {
      return fail(at, message, "longer than {} characters", max->as_unsigned());
    }
  } else if (value.is_array()) {
    const Value::Array& elements = value.as_array();
    if (const Value* min = count_bound(schema, "minItems");
        min && elements.size() < min->as_unsigned()) {
      return fail(at, message, "fewer than {} items", min->as_unsigned());
    }
    if (const Value* max = count_bound(schema, "maxItems");
        max && elements.size() > max->as_unsigned()) {
      return fail(at, message, "more than {} items", max->as_unsigned());
    }
    if (const Value* items = schema.find("items")) {
      for (std::size_t i = 0; i < elements.size(); ++i) {
        // The child node refers to this call's place and lives just for the nested check; the
        // index is what its path step prints.
        const PathNode element{&at, {}, i, true};
        if (!check(*items, elements[i], element, message)) return false;
      }
    }
  } else if (value.is_object()) {
    // Runs before the properties, so a missing field is reported ahead of a bad value in another
    // one.
    if (const Value* required = member(schema, "required", Value::Kind::array)) {
      for (const Value& name : required->as_array()) {
        if (name.is_string() && value.find(name.as_string()) == nullptr) {
          return fail(at, message, "missing required field \"{}\"", name.as_string());
        }
      }
    }
    if (const Value* properties = member(schema, "properties", Value::Kind::object)) {
      // Walks the schema's properties, not the value's members. Members the schema does not name
      // are never looked at, and an absent one is skipped because required has already had its
      // say.
      for (const auto& [key, property] : properties->as_object()) {
        const Value* held = value.find(key);
        if (held == nullptr) continue;
        const PathNode child{&at, key.view(), 0, false};
        if (!check(property, *held, child, message)) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::expected<void, std::string> validate(const Value& schema, const Value& value,
                                          std::string_view path) {
  std::string message;
  // The path given becomes the root text of the chain, and the message is filled only on failure,
  // so success returns without using it.
  if (check(schema, value, PathNode{nullptr, path, 0, false}, &message)) return {};
  return std::unexpected(std::move(message));
}

}  // namespace fin_ai::grammar
