/*
 * Builds the JSON that describes tools to a client and reads the arguments a client sends back. On
 * the way out, the property builders feed properties and define_tool, and to_value turns the
 * definition into its tools/list entry. On the way in, run_listed_tool picks a row of a table and
 * hands it the arguments, which the readers below check one member at a time. Readers that can
 * refuse return the message as the error of a std::expected. Nothing here keeps state between
 * calls.
 */
#include "fin_app/assistant/mcp_tool.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "fin_plan/checkup.h"

namespace fin_app::mcp {
namespace {

using fin_json::Value;

// The base of the property schemas. An empty description leaves the member out, so
// typed("boolean", {}) gives just {"type":"boolean"}.
Value typed(std::string_view type, std::string_view description) {
  Value property = Value::object();
  if (!description.empty()) property.set("description", description);
  property.set("type", type);
  return property;
}

// One wording for a number that is absent, of the wrong type or unfit for the reader, so callers
// can't tell these apart by the text.
std::string missing_number(std::string_view key) {
  return fmt::format("Missing number argument \"{}\".", key);
}

// The order here is the order of the enum in the schema. side_argument turns "all" into no side,
// so the two must stay in step.
constexpr std::array<std::string_view, 3> kSides = {"all", "personal", "business"};
// Texts are matched exactly, so "Moderate" is refused. The refusal in risk_argument spells the
// three names out by hand and must change along with this table.
constexpr std::array<std::pair<std::string_view, fin_plan::Risk>, 3> kRisks = {{
    {"conservative", fin_plan::Risk::conservative},
    {"moderate", fin_plan::Risk::moderate},
    {"aggressive", fin_plan::Risk::aggressive},
}};

}  // namespace

Value ToolDefinition::to_value() const {
  Value definition = Value::object();
  // Without annotations the member is absent, not null.
  if (annotations) definition.set("annotations", *annotations);
  definition.set("description", description);
  definition.set("inputSchema", input_schema);
  definition.set("name", name);
  return definition;
}

// Four bools in a row are easy to swap, and the compiler won't notice. The parameter order also
// differs from the order in which the hints are set below.
Value annotations_value(bool read_only, bool destructive, bool idempotent, bool open_world) {
  Value hints = Value::object();
  hints.set("destructiveHint", destructive);
  hints.set("idempotentHint", idempotent);
  hints.set("openWorldHint", open_world);
  hints.set("readOnlyHint", read_only);
  return hints;
}

Value read_only_annotations() {
  return annotations_value(true, false, true, false);
}

Value input_schema(Value properties, std::span<const std::string_view> required) {
  Value names = Value::array();
  for (std::string_view name : required) names.push_back(name);
  Value schema = Value::object();
  // A null Value stands for a tool without arguments and becomes {}, so "properties" is an object
  // in that case too.
  schema.set("properties", properties.is_null() ? Value::object() : std::move(properties));
  schema.set("required", std::move(names));
  schema.set("type", "object");
  return schema;
}

// Lets callers write the names in braces. The span only borrows the list's array, which is enough
// because the names are copied into the schema before the call returns.
Value input_schema(Value properties, std::initializer_list<std::string_view> required) {
  return input_schema(std::move(properties),
                      std::span<const std::string_view>(required.begin(), required.size()));
}

ToolDefinition define_tool(std::string_view name, std::string_view description, Value properties,
                           std::initializer_list<std::string_view> required) {
  return ToolDefinition{.name = std::string(name),
                        .description = std::string(description),
                        .input_schema = input_schema(std::move(properties), required),
                        .annotations = std::nullopt};
}

// The first row with exactly that name wins. An empty optional means no such row, which stays
// distinct from a tool that ran and failed.
std::optional<ToolOutcome> run_listed_tool(std::span<const ToolEntry> table, App& app,
                                           std::string_view name, const Value& arguments) {
  for (const ToolEntry& tool : table) {
    if (tool.name == name) return tool.run(app, arguments);
  }
  return std::nullopt;
}

Value properties(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Value object = Value::object();
  // Elements of an initializer list are const, so each schema is copied here, not moved.
  for (const auto& [name, schema] : members) object.set(name, schema);
  return object;
}

Value text_property(std::string_view description) {
  return typed("string", description);
}

Value enum_property(std::span<const std::string_view> allowed, std::string_view description) {
  Value property = typed("string", description);
  Value texts = Value::array();
  for (std::string_view text : allowed) texts.push_back(text);
  property.set("enum", std::move(texts));
  return property;
}

Value boolean_property() {
  return typed("boolean", {});
}

Value integer_property(std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
  Value property = typed("integer", {});
  // Tests whether a bound was given, not its value: a minimum of 0 is still written.
  if (minimum) property.set("minimum", *minimum);
  if (maximum) property.set("maximum", *maximum);
  return property;
}

Value number_property(double minimum, double maximum) {
  Value property = typed("number", {});
  property.set("minimum", minimum);
  property.set("maximum", maximum);
  return property;
}

Value side_property() {
  return enum_property(
      kSides, "With the business side turned on: one side only. Leave out for everything.");
}

// An empty string is still text and passes; only an absent member or another type is refused.
std::expected<std::string, std::string> text_argument(const Value& arguments,
                                                      std::string_view key) {
  const Value* value = arguments.find(key);
  if (value == nullptr || !value->is_string()) {
    return std::unexpected(fmt::format("Missing text argument \"{}\".", key));
  }
  return std::string(value->as_string());
}

// Never fails: a side that is not a string, such as 5, counts as not given. Other texts are
// returned as they stand, without a look at kSides.
std::optional<std::string> side_argument(const Value& arguments) {
  const Value* value = arguments.find("side");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view side = value->as_string();
  if (side.empty() || side == "all") return std::nullopt;
  return std::string(side);
}

bool flag_argument(const Value& arguments, std::string_view key) {
  const Value* value = arguments.find(key);
  // The string "true" and the number 1 both give false.
  return value != nullptr && value->is_bool() && value->as_bool();
}

std::expected<std::uint32_t, std::string> months_argument(const Value& arguments,
                                                          std::string_view range_message) {
  const Value* value = arguments.find("months");
  // A negative number has another kind, so -1 gets the missing-number message and not the range
  // message.
  if (value == nullptr || value->kind() != Value::Kind::unsigned_integer) {
    return std::unexpected(missing_number("months"));
  }
  const std::uint64_t months = value->as_unsigned();
  // Must come before the cast, which would wrap: 4294967297 would turn into 1 month. 4294967295 is
  // the largest value that passes.
  if (months > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(range_message));
  }
  return static_cast<std::uint32_t>(months);
}

std::expected<std::int64_t, std::string> signed_argument(const Value& arguments,
                                                         std::string_view key) {
  const Value* value = arguments.find(key);
  if (value != nullptr && value->kind() == Value::Kind::negative_integer) {
    return value->as_negative();
  }
  // Integers of zero or more arrive as unsigned 64-bit, so the upper half must be kept out before
  // the cast: 9223372036854775807 passes, one more is refused.
  if (value != nullptr && value->kind() == Value::Kind::unsigned_integer &&
      value->as_unsigned() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->as_unsigned());
  }
  return std::unexpected(missing_number(key));
}

std::expected<double, std::string> target_argument(const Value& arguments) {
  const Value* value = arguments.find("target");
  if (value == nullptr || !value->is_number()) return std::unexpected(missing_number("target"));
  return value->to_double();
}

// An absent risk and a wrong one get different messages; a risk that is not a string counts as
// wrong, not as missing.
std::expected<fin_plan::Risk, std::string> risk_argument(const Value& arguments) {
  const Value* value = arguments.find("risk");
  if (value == nullptr) return std::unexpected(std::string("Missing text argument \"risk\"."));
  if (value->is_string()) {
    for (const auto& [text, risk] : kRisks) {
      if (value->as_string() == text) return risk;
    }
  }
  return std::unexpected(std::string("Risk must be conservative, moderate or aggressive."));
}

}  // namespace fin_app::mcp
