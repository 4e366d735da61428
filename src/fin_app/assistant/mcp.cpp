#include "fin_app/assistant/mcp.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>

#include "fin_app/app.h"
#include "fin_app/assistant/mcp_core.h"
#include "fin_app/assistant/mcp_plan.h"
#include "fin_app/assistant/mcp_suggest_tools.h"
#include "fin_app/assistant/mcp_tool.h"
#include "fin_app/assistant/mcp_tools.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::mcp {
namespace {

using fin_json::Value;

constexpr std::array<McpPrompt, 4> kPrompts = {{
    {"monthly_review", "Review last month",
     "Spending, income and budgets for the last full month, with what stood out.",
     "Using Vantry, review my last full month: income, spending by category against my "
     "budgets, anything unusual from insights, and recurring charges I might cancel. Keep it "
     "short and concrete, with dollar amounts."},
    {"retirement_checkup", "Retirement checkup",
     "How the retirement plan looks now and the changes that would help most.",
     "Using Vantry, check my retirement plan: the chance it works, when I could retire, how "
     "much I can safely spend, and Social Security timing. Then try two or three what-ifs that "
     "might help and compare them. Remind me these are estimates, not advice."},
    {"tidy_categories", "Tidy up categories",
     "Find transactions with no category and suggest one for each, for approval in Vantry.",
     "Using Vantry, find my transactions from the last 90 days that have no category. For each "
     "merchant, propose a category (with remember on when the merchant is clear-cut) and give "
     "a one-line reason. I'll approve them in Vantry."},
    {"tax_check", "Tax check",
     "This year's tax picture: withholding, estimated payments and the business side.",
     "Using Vantry, check my taxes for this year: whether withholding is on track, estimated "
     "payments made and due, and if I have a business side, the Schedule C profit and "
     "quarterly estimate. Point out anything I should act on before the next deadline."},
}};

constexpr std::array<std::string_view, 4> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                       "2024-11-05"};

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kUnknownPrompt = -32602;

// How a server answers "tools/call": with the App, or with the start-up message.
using ToolCaller = std::function<ToolOutcome(std::string_view name, const Value& arguments)>;

Value text_content(std::string text) {
  Value item = Value::object();
  item.set("text", std::move(text));
  item.set("type", "text");
  return Value(Value::Array{std::move(item)});
}

Value tool_result(const ToolOutcome& outcome) {
  Value result = Value::object();
  result.set("content", text_content(outcome.ok ? fin_json::json_value_to_string(outcome.value)
                                                : outcome.message));
  result.set("isError", !outcome.ok);
  return result;
}

// One object per prompt, {description, name, title}: the prompt text is not listed.
Value prompt_values() {
  Value list = Value::array();
  for (const McpPrompt& p : kPrompts) {
    Value item = Value::object();
    item.set("description", p.description);
    item.set("name", p.name);
    item.set("title", p.title);
    list.push_back(std::move(item));
  }
  return list;
}

Value initialize_result(const Value& params) {
  std::string_view version = kVersions.front();
  if (const Value* asked = params.find("protocolVersion"); asked && asked->is_string()) {
    for (std::string_view v : kVersions) {
      if (asked->as_string() == v) version = v;
    }
  }
  Value listed = Value::object();
  listed.set("listChanged", false);
  Value capabilities = Value::object();
  capabilities.set("prompts", listed);
  capabilities.set("tools", listed);
  Value server = Value::object();
  server.set("name", "vantry");
  server.set("title", "Vantry");
  server.set("version", "0.1.0");
  Value result = Value::object();
  result.set("capabilities", std::move(capabilities));
  result.set("instructions", kInstructions);
  result.set("protocolVersion", version);
  result.set("serverInfo", std::move(server));
  return result;
}

std::string_view name_param(const Value& params) {
  const Value* name = params.find("name");
  return name && name->is_string() ? std::string_view(name->as_string()) : std::string_view();
}

std::optional<std::string> answer(std::string_view line, const ToolCaller& call) {
  auto parsed = fin_json::json_read_value(line);
  if (!parsed) return rpc_error(Value(), kParseError, "Parse error");
  const Value& request = *parsed;

  const Value* method = request.find("method");
  if (method == nullptr || !method->is_string()) {
    const Value* id = request.find("id");
    return rpc_error(id ? *id : Value(), kInvalidRequest, "Invalid request");
  }
  const Value* id = request.find("id");
  if (id == nullptr) return std::nullopt;  // a notification: nothing runs, nothing is written

  const Value* found_params = request.find("params");
  const Value params = found_params ? *found_params : Value();
  const std::string& name = method->as_string();

  if (name == "ping") return rpc_result(*id, Value::object());
  if (name == "initialize") return rpc_result(*id, initialize_result(params));
  if (name == "tools/list") {
    Value result = Value::object();
    result.set("tools", tool_annotations());
    return rpc_result(*id, std::move(result));
  }
  if (name == "tools/call") {
    const Value* arguments = params.find("arguments");
    const ToolOutcome outcome = call(name_param(params), arguments ? *arguments : Value::object());
    return rpc_result(*id, tool_result(outcome));
  }
  if (name == "prompts/list") {
    Value result = Value::object();
    result.set("prompts", prompt_values());
    return rpc_result(*id, std::move(result));
  }
  if (name == "prompts/get") {
    const std::string_view wanted = name_param(params);
    for (const McpPrompt& p : kPrompts) {
      if (p.name != wanted) continue;
      Value content = Value::object();
      content.set("text", p.text);
      content.set("type", "text");
      Value message = Value::object();
      message.set("content", std::move(content));
      message.set("role", "user");
      Value result = Value::object();
      result.set("description", p.description);
      result.set("messages", Value(Value::Array{std::move(message)}));
      return rpc_result(*id, std::move(result));
    }
    return rpc_error(*id, kUnknownPrompt, "Unknown prompt");
  }
  return rpc_error(*id, kMethodNotFound, "Method not found");
}

// The next table's definitions after those listed so far.
void append_tools(Value& list, Value more) {
  for (Value& definition : more.as_array()) list.push_back(std::move(definition));
}

// A tool that throws is a failed call like any other: the server answers it and goes on.
ToolOutcome run_tool(App& app, std::string_view name, const Value& arguments) {
  try {
    if (auto core = call_core_tool(app, name, arguments)) return std::move(*core);
    if (auto ledger = mcp_tools::call_tool(app, name, arguments)) return std::move(*ledger);
    if (auto plan = mcp_plan::call_tool(app, name, arguments)) return std::move(*plan);
    // Past every read table: the tools that file proposals for the person's approval.
    if (auto filed = mcp_suggest::file_proposal(app, name, arguments)) {
      if (!*filed) return ToolOutcome::failure(std::move(filed->error()));
      return ToolOutcome::success(std::move(**filed));
    }
    return ToolOutcome::failure(fmt::format("Unknown tool \"{}\".", name));
  } catch (const std::exception& e) {
    return ToolOutcome::failure(fmt::format("Vantry could not run \"{}\": {}", name, e.what()));
  } catch (...) {
    return ToolOutcome::failure(fmt::format("Vantry could not run \"{}\".", name));
  }
}

}  // namespace

std::span<const McpPrompt> prompts() {
  return kPrompts;
}

std::span<const std::string_view> supported_protocol_versions() {
  return kVersions;
}

std::string rpc_result(const Value& id, Value result) {
  Value reply = Value::object();
  reply.set("id", id);
  reply.set("jsonrpc", "2.0");
  reply.set("result", std::move(result));
  return fin_json::json_value_to_string(reply);
}

std::string rpc_error(const Value& id, std::int64_t code, std::string_view message) {
  Value error = Value::object();
  error.set("code", code);
  error.set("message", message);
  Value reply = Value::object();
  reply.set("error", std::move(error));
  reply.set("id", id);
  reply.set("jsonrpc", "2.0");
  return fin_json::json_value_to_string(reply);
}

Value tool_annotations() {
  // Every read table's definitions get the read-only set, whatever they carried; a table that
  // files proposals carries its own.
  Value list = tool_list();
  append_tools(list, mcp_tools::tool_list());
  append_tools(list, mcp_plan::tool_list());
  for (Value& definition : list.as_array()) definition.set("annotations", read_only_annotations());
  Value suggestion_tools = mcp_suggest::tool_list();
  for (Value& definition : suggestion_tools.as_array()) list.push_back(std::move(definition));
  return list;
}

ToolOutcome call_tool(App& app, std::string_view name, const Value& arguments) {
  // The gate: with access off, or its switch unreadable, nothing runs and nothing is logged.
  auto access = app.assistant_access_on();
  if (!access) return ToolOutcome::failure(std::move(access.error()));
  if (!*access) return ToolOutcome::failure(std::string(kAccessOffMessage));

  ToolOutcome outcome = run_tool(app, name, arguments);
  app.log_assistant_call(name, outcome.ok);
  return outcome;
}

std::optional<std::string> handle_request(App& app, std::string_view line) {
  return answer(line, [&app](std::string_view name, const Value& arguments) {
    return call_tool(app, name, arguments);
  });
}

std::optional<std::string> handle_request_unavailable(std::string_view message,
                                                      std::string_view line) {
  return answer(line, [message](std::string_view, const Value&) {
    return ToolOutcome::failure(std::string(message));
  });
}

std::optional<std::string> handle_line(App& app, std::string_view line) {
  return handle_request(app, line);
}

std::optional<std::string> handle_line_unavailable(std::string_view message,
                                                   std::string_view line) {
  return handle_request_unavailable(message, line);
}

}  // namespace fin_app::mcp
