#pragma once

// What every MCP tool table shares: the tool definition of tools/list with its input schema
// and property schemas, the annotation sets, the argument readers and the reply of a record.
// Included only by the tool tables and their tests: it brings the record declarations along.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "fin_app/assistant/mcp.h"
#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_plan {
enum class Risk : std::uint8_t;  // checkup.h
}

namespace fin_app::mcp {

// One tool of tools/list. The annotations are left out until the list builder (or a table
// that carries its own) sets them.
struct ToolDefinition {
  std::string name;
  std::string description;
  fin_json::Value input_schema;  // input_schema()
  std::optional<fin_json::Value> annotations;

  // {"annotations"?, "description", "inputSchema", "name"}
  [[nodiscard]] fin_json::Value to_value() const;
};

// A definition of the tool with its input schema; the annotations are the list builder's to set.
[[nodiscard]] ToolDefinition define_tool(std::string_view name, std::string_view description,
                                         fin_json::Value properties,
                                         std::initializer_list<std::string_view> required);

// One row of a tool table: the name a call gives and the function that answers it.
struct ToolEntry {
  std::string_view name;
  ToolOutcome (*run)(App&, const fin_json::Value&);
};

// The table's tool of that name run on the arguments; none when the table has no such tool.
[[nodiscard]] std::optional<ToolOutcome> run_listed_tool(std::span<const ToolEntry> table, App& app,
                                                         std::string_view name,
                                                         const fin_json::Value& arguments);

// The four hints of a tool, as the "annotations" member.
[[nodiscard]] fin_json::Value annotations_value(bool read_only, bool destructive, bool idempotent,
                                                bool open_world);
// Read-only, not destructive, idempotent, closed world: every table's tools but the proposals.
[[nodiscard]] fin_json::Value read_only_annotations();

// {"properties": properties, "required": [names...], "type": "object"}; "required" is always
// there, [] when nothing is.
[[nodiscard]] fin_json::Value input_schema(fin_json::Value properties,
                                           std::span<const std::string_view> required);
[[nodiscard]] fin_json::Value input_schema(fin_json::Value properties,
                                           std::initializer_list<std::string_view> required);

// The "properties" object of a schema from (name, property schema) pairs.
[[nodiscard]] fin_json::Value properties(
    std::initializer_list<std::pair<std::string_view, fin_json::Value>> members);

// Property schemas: {"type"} with the "description", "enum" (in the order given), "minimum"
// and "maximum" that are given.
[[nodiscard]] fin_json::Value text_property(std::string_view description = {});
[[nodiscard]] fin_json::Value enum_property(std::span<const std::string_view> allowed,
                                            std::string_view description = {});
[[nodiscard]] fin_json::Value boolean_property();
[[nodiscard]] fin_json::Value integer_property(std::optional<std::int64_t> minimum,
                                               std::optional<std::int64_t> maximum);
[[nodiscard]] fin_json::Value number_property(double minimum, double maximum);
// The optional "side" argument: all, personal or business, with its description.
[[nodiscard]] fin_json::Value side_property();

// --- Argument readers -------------------------------------------------------------------------
// Each reads one member of the arguments by exact key; arguments that are not an object have
// no members. Integers are judged by the kind the text had, never by value: 12.0 and 1e1 are
// not integers.

// The member when it is a JSON string, else "Missing text argument \"{key}\".".
[[nodiscard]] std::expected<std::string, std::string> text_argument(
    const fin_json::Value& arguments, std::string_view key);
// "side" when it is a string other than "" and "all"; none means both sides.
[[nodiscard]] std::optional<std::string> side_argument(const fin_json::Value& arguments);
// True only for the JSON value true.
[[nodiscard]] bool flag_argument(const fin_json::Value& arguments, std::string_view key);
// "months": an integer of zero or more, else "Missing number argument \"months\"."; one of
// 2^32 or more is the tool's range message at once (a smaller one is the method's to judge).
[[nodiscard]] std::expected<std::uint32_t, std::string> months_argument(
    const fin_json::Value& arguments, std::string_view range_message);
// An integer within the signed 64-bit range, else "Missing number argument \"{key}\".";
// negative ones pass, for the method to refuse.
[[nodiscard]] std::expected<std::int64_t, std::string> signed_argument(
    const fin_json::Value& arguments, std::string_view key);
// "target": any number, as a double; its range is the planner's to hold.
[[nodiscard]] std::expected<double, std::string> target_argument(const fin_json::Value& arguments);
// "risk": exactly conservative, moderate or aggressive.
[[nodiscard]] std::expected<fin_plan::Risk, std::string> risk_argument(
    const fin_json::Value& arguments);

// --- Replies ----------------------------------------------------------------------------------

// The success with the record's JSON form (or a list of records, as an array).
template <class Record>
[[nodiscard]] ToolOutcome reply_value(const Record& record) {
  return ToolOutcome::success(fin_json::json_to_value(record));
}

// A method's result as the tool's outcome: its message unchanged when it failed.
template <class Record>
[[nodiscard]] ToolOutcome reply_of(const std::expected<Record, std::string>& result) {
  if (!result) return ToolOutcome::failure(result.error());
  return reply_value(*result);
}

}  // namespace fin_app::mcp
