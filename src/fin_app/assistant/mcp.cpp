/*
 * Turns one line of JSON-RPC text into at most one line of reply. The line is parsed first, then
 * matched by method name in one dispatcher, which is handed the means of running a tool as a
 * callable; the same dispatch therefore serves a server with an App and one that has only a
 * start-up message. With an App, a tool call passes the access gate, goes through the tool tables
 * in a fixed order and is then logged. The id travels beside the parsed value as ready-made JSON
 * text, and the reply writers paste it in unchanged.
 */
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

// Array order is listing order, and prompts/get finds an entry by its exact name. The size is
// written out: an entry added without raising it does not compile, while a size left too large
// adds entries with empty names, which a prompts/get without a name would then match.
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

// The front entry is the fallback in initialize_result, so a newer version has to go first, not
// last.
constexpr std::array<std::string_view, 4> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                       "2024-11-05"};

// The standard JSON-RPC codes. -32602 is the standard's "invalid params", used here for a prompt
// name that matches nothing.
constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kUnknownPrompt = -32602;

// How a server answers "tools/call": with the App, or with the start-up message.
using ToolCaller = std::function<ToolOutcome(std::string_view name, const Value& arguments)>;

// Gives a list holding one text item, not the bare item, because "content" in a tool result is an
// array.
Value text_content(std::string text) {
  Value item = Value::object();
  item.set("text", std::move(text));
  item.set("type", "text");
  return Value(Value::Array{std::move(item)});
}

// A failed tool is still a JSON-RPC result, marked by isError, so the assistant can read the
// message; error replies are kept for faults in the request itself. A successful value is written
// as JSON inside a string: {"a":1} becomes the text "{\"a\":1}", which the client has to parse a
// second time.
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

// Settles the protocol version by exact text. A client asking for "2025-03-26" gets that back; one
// asking for "2023-01-01", sending a number or sending nothing gets "2025-11-25" and must decide
// itself whether to go on.
Value initialize_result(const Value& params) {
  std::string_view version = kVersions.front();
  if (const Value* asked = params.find("protocolVersion"); asked && asked->is_string()) {
    for (std::string_view v : kVersions) {
      if (asked->as_string() == v) version = v;
    }
  }
  Value listed = Value::object();
  // No change notices are promised: this layer only ever answers a line, so it has no way to send
  // one unasked.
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

// The view points into params, which must outlive it. A missing name and one that is not text both
// become the empty name, which is then looked up like any other.
std::string_view name_param(const Value& params) {
  const Value* name = params.find("name");
  return name && name->is_string() ? std::string_view(name->as_string()) : std::string_view();
}

// One request line as read: its value, and the JSON text of its id member (none without one).
// An id that is a number keeps the text it was written in, so an id beyond what a 64-bit integer
// or a double holds is echoed exactly; any other id is written as the value it is.
struct Request {
  Value value;
  // Empty means the line had no id at all, which makes it a notification. An explicit null id is
  // held as the text "null" and does get a reply.
  std::optional<std::string> id;
};

// Only chooses how the id is read. Text such as +1 or .5 does not count as a number here and is
// left to the general value reader.
bool starts_number(int next) {
  return next == '-' || (next >= '0' && next <= '9');
}

// The whole line as one JSON value, white space around it allowed; none when it is not one.
std::optional<Request> read_request(std::string_view line) {
  fin_json::JsonTextReader reader(line);
  Request request;
  // A line such as [] or 5 is valid JSON, so it comes back as a Request without an id. Only text
  // that is not JSON, or that has something after the value, is unreadable.
  if (reader.peek_after_ws() != '{') {
    if (!reader.read_value(request.value) || !reader.expect_end()) return std::nullopt;
    return request;
  }
  // The outer object is walked member by member, because reading it in one go would turn a numeric
  // id into a Value before its text could be kept.
  if (!reader.open()) return std::nullopt;
  request.value = Value::object();
  bool first = true;
  std::string key;
  for (;;) {
    // Two answers in one: the outer one is empty when the text is malformed, the inner one is
    // false when the object has no further member.
    auto more = reader.next_key(first, key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!reader.read_colon()) return std::nullopt;
    Value member;
    // In this branch member stays a default Value, and that is what is stored under "id" below.
    // Code that needs the id must use Request::id, not look it up in the value. An id nested
    // inside params is not touched, since only the outer keys pass here.
    if (key == "id" && starts_number(reader.peek_after_ws())) {
      // Held as its text only: the value is never read for anything but the echo.
      auto text = reader.read_number_text("a number");
      if (!text) return std::nullopt;
      request.id = std::string(*text);
    } else {
      if (!reader.read_value(member)) return std::nullopt;
      // Writing the value back as JSON keeps the quotes of a text id, so "abc" can go into a reply
      // as it stands.
      if (key == "id") request.id = fin_json::json_value_to_string(member);
    }
    request.value.set(key, std::move(member));  // a repeated member: the later one counts
  }
  if (!reader.close_object() || !reader.expect_end()) return std::nullopt;
  return request;
}

// The replies around an id already written as JSON text; the keys stay in byte order.
std::string result_reply(std::string_view id, const Value& result) {
  // The id goes in without escaping, so it must already be JSON text: a bare abc would break the
  // reply. Doubled braces are fmt's way of writing a single one.
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id,
                     fin_json::json_value_to_string(result));
}

// "error" sorts before "id", so the id is the second argument here and the first in result_reply.
// The message passes through the JSON writer, which escapes any quotes in it.
std::string error_reply(std::string_view id, std::int64_t code, std::string_view message) {
  Value error = Value::object();
  error.set("code", code);
  error.set("message", message);
  return fmt::format(R"({{"error":{},"id":{},"jsonrpc":"2.0"}})",
                     fin_json::json_value_to_string(error), id);
}

constexpr std::string_view kNullId = "null";

// The checks run in a fixed order: readable JSON, then a method, then an id. So {} is answered
// with an invalid-request error and a null id, while {"method":"ping"} gets no answer at all.
std::optional<std::string> answer(std::string_view line, const ToolCaller& call) {
  auto parsed = read_request(line);
  if (!parsed) return error_reply(kNullId, kParseError, "Parse error");
  const Value& request = parsed->value;

  const Value* method = request.find("method");
  if (method == nullptr || !method->is_string()) {
    return error_reply(parsed->id.value_or(std::string(kNullId)), kInvalidRequest,
                       "Invalid request");
  }
  if (!parsed->id) return std::nullopt;  // a notification: nothing runs, nothing is written
  const std::string& id = *parsed->id;

  const Value* found_params = request.find("params");
  // A copy that lives until the reply is built, so the views name_param takes from it stay valid.
  // Params may be absent or of any JSON type at this point.
  const Value params = found_params ? *found_params : Value();
  const std::string& name = method->as_string();

  if (name == "ping") return result_reply(id, Value::object());
  if (name == "initialize") return result_reply(id, initialize_result(params));
  if (name == "tools/list") {
    Value result = Value::object();
    // Needs no App, so the tools are listed even while access is off or the store could not be
    // opened; only calling one is refused.
    result.set("tools", tool_annotations());
    return result_reply(id, result);
  }
  if (name == "tools/call") {
    const Value* arguments = params.find("arguments");
    // A call without arguments is handed an empty object, so a tool that takes none can be called
    // with its name alone.
    const ToolOutcome outcome = call(name_param(params), arguments ? *arguments : Value::object());
    return result_reply(id, tool_result(outcome));
  }
  if (name == "prompts/list") {
    Value result = Value::object();
    result.set("prompts", prompt_values());
    return result_reply(id, result);
  }
  if (name == "prompts/get") {
    const std::string_view wanted = name_param(params);
    // The prompt's text leaves the server only here, wrapped as a message from the user.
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
      return result_reply(id, result);
    }
    // Unlike an unknown tool, which is a failed tool result, an unknown prompt is a protocol
    // error. A missing name ends here too, since no prompt has an empty one.
    return error_reply(id, kUnknownPrompt, "Unknown prompt");
  }
  // Method names are compared exactly, so "Ping" is not found.
  return error_reply(id, kMethodNotFound, "Method not found");
}

// The next table's definitions after those listed so far.
void append_tools(Value& list, Value more) {
  for (Value& definition : more.as_array()) list.push_back(std::move(definition));
}

// A tool that throws is a failed call like any other: the server answers it and goes on.
ToolOutcome run_tool(App& app, std::string_view name, const Value& arguments) {
  // The first table that knows the name decides. An empty optional means "not my tool" and moves
  // the search on; a failed outcome is an answer and ends it, so a name present in two tables
  // would only reach the earlier one.
  try {
    if (auto core = call_core_tool(app, name, arguments)) return std::move(*core);
    if (auto ledger = mcp_tools::call_tool(app, name, arguments)) return std::move(*ledger);
    if (auto plan = mcp_plan::call_tool(app, name, arguments)) return std::move(*plan);
    // Past every read table: the tools that file proposals for the person's approval.
    if (auto filed = mcp_suggest::file_proposal(app, name, arguments)) {
      // The optional tells whether the name is known, and the expected inside it tells whether
      // filing worked; both layers are reduced to one ToolOutcome here.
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

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const McpPrompt> prompts() {
  return kPrompts;
}

std::span<const std::string_view> supported_protocol_versions() {
  return kVersions;
}

// Here the id comes as a Value and is written in the form the Value holds. A numeric id whose
// exact digits matter has to go through answer, which keeps the original text.
std::string rpc_result(const Value& id, Value result) {
  return result_reply(fin_json::json_value_to_string(id), result);
}

std::string rpc_error(const Value& id, std::int64_t code, std::string_view message) {
  return error_reply(fin_json::json_value_to_string(id), code, message);
}

// Listing order is core, ledger, plan and then suggestion tools, the same order in which run_tool
// searches them.
Value tool_annotations() {
  // Every read table's definitions get the read-only set, whatever they carried; a table that
  // files proposals carries its own.
  Value list = tool_list();
  append_tools(list, mcp_tools::tool_list());
  append_tools(list, mcp_plan::tool_list());
  // Has to run before the suggestion tools are appended, or they too would be marked read-only.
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

  // run_tool turns a throwing tool into a failed outcome, so that call still reaches the log line
  // below. Unknown names are logged as failures as well.
  ToolOutcome outcome = run_tool(app, name, arguments);
  app.log_assistant_call(name, outcome.ok);
  return outcome;
}

std::optional<std::string> handle_request(App& app, std::string_view line) {
  // The lambda holds the App by reference, which is enough because answer calls it before
  // returning.
  return answer(line, [&app](std::string_view name, const Value& arguments) {
    return call_tool(app, name, arguments);
  });
}

std::optional<std::string> handle_request_unavailable(std::string_view message,
                                                      std::string_view line) {
  // Whatever the tool's name and arguments, the outcome is the same message. With no App there is
  // no gate to ask and no log to write.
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
