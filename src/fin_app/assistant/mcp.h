#pragma once

// The protocol layer of the MCP server: JSON-RPC 2.0, one message per line. Each line is
// answered from the line alone (nothing is remembered between lines) and every reply is one
// compact JSON object with its keys in ascending byte order, so it always fits on one line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_json/value.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp {

// What running a tool gives: success with a JSON value, or failure with a message.
struct ToolOutcome {
  bool ok = false;
  fin_json::Value value;  // success
  std::string message;    // failure

  [[nodiscard]] static ToolOutcome success(fin_json::Value value) {
    return {true, std::move(value), {}};
  }
  [[nodiscard]] static ToolOutcome failure(std::string message) {
    return {false, {}, std::move(message)};
  }
};

struct McpPrompt {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::string_view text;
};

// The built-in prompts, in listing order.
[[nodiscard]] std::span<const McpPrompt> prompts();

// "2025-11-25" first: the server's own version and the answer to any other.
[[nodiscard]] std::span<const std::string_view> supported_protocol_versions();

inline constexpr std::string_view kInstructions =
    "Vantry is a personal finance and retirement planner that keeps the person's data on their "
    "own computer. Amounts are whole cents (divide by 100 for dollars); dates are YYYY-MM-DD. "
    "Transfers between the person's own accounts, refunds and duplicates are already netted "
    "out, so never add them back. Vantry's figures are estimates for education, not financial, "
    "tax or legal advice: say so when it matters.";

// One input line answered with the opened App; none when nothing is to be written (a
// notification). Never fails: malformed input gets a JSON-RPC error.
[[nodiscard]] std::optional<std::string> handle_line(App& app, std::string_view line);
// The same for a server without a store: every tool call answers the start-up message as a
// failed tool result, everything else answers as usual.
[[nodiscard]] std::optional<std::string> handle_line_unavailable(std::string_view message,
                                                                 std::string_view line);

[[nodiscard]] std::optional<std::string> handle_request(App& app, std::string_view line);
[[nodiscard]] std::optional<std::string> handle_request_unavailable(std::string_view message,
                                                                    std::string_view line);

// {"id":…,"jsonrpc":"2.0","result":…}
[[nodiscard]] std::string rpc_result(const fin_json::Value& id, fin_json::Value result);
// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
[[nodiscard]] std::string rpc_error(const fin_json::Value& id, std::int64_t code,
                                    std::string_view message);

// The tools/list array, built anew each time: the core tools (mcp_core.h) in their order, each
// with the read-only annotation set, then the suggestion tools (mcp_suggest_tools.h) with their
// own.
[[nodiscard]] fin_json::Value tool_annotations();

// Runs one tool: refused while assistant access is off ("mcp_enabled" is not "on") or its switch
// cannot be read, else dispatched by exact name to the core tools, then to the suggestion tools; a
// name no table knows fails with "Unknown tool \"{}\".", and a tool that throws fails with its
// text. Every call past the gate is written to the assistant log ("mcp_log") with whether it
// succeeded.
[[nodiscard]] ToolOutcome call_tool(App& app, std::string_view name,
                                    const fin_json::Value& arguments);

inline constexpr std::string_view kAccessOffMessage =
    "Assistant access is off in Vantry. To let this assistant read your Vantry data, open "
    "Vantry, go to Settings, Assistants, and turn on \"Let AI assistants read my Vantry data\".";

}  // namespace fin_app::mcp
