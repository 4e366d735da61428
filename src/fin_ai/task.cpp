/*
 * Takes a structured task from its table entry to a checked reply. run_with_retry parses the
 * schema, compiles it to a grammar and renders the prompt, so a fault in any of them ends the run
 * before a job is submitted. It then submits a job, waits for the outcome and passes the text to
 * check_reply. Only a refused reply leads to another attempt; an error from the worker is returned
 * at once. The tables are constants and a run keeps its working state in locals.
 */
#include "fin_ai/task.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "fin_ai/grammar.h"
#include "fin_core/text.h"
#include "fin_json/reader.h"

namespace fin_ai::task {
namespace {

// The shapes of one what-if change: each names all of its properties as required, kind first.
constexpr std::string_view kWhatifSchema = R"json({
  "type": "object",
  "required": ["changes"],
  "properties": {
    "changes": {
      "type": "array",
      "minItems": 1,
      "maxItems": 5,
      "items": {
        "oneOf": [
          {"type": "object", "required": ["kind", "person", "age"], "properties": {
            "kind": {"const": "retireAt"},
            "person": {"type": "integer", "minimum": 0, "maximum": 9},
            "age": {"type": "integer", "minimum": 30, "maximum": 100}}},
          {"type": "object", "required": ["kind", "cents"], "properties": {
            "kind": {"const": "spending"},
            "cents": {"type": "integer", "minimum": 0, "maximum": 100000000000}}},
          {"type": "object", "required": ["kind", "state"], "properties": {
            "kind": {"const": "moveTo"},
            "state": {"type": "string", "minLength": 2, "maxLength": 2}}},
          {"type": "object", "required": ["kind", "label", "person", "cents", "year"], "properties": {
            "kind": {"const": "oneTime"},
            "label": {"type": "string", "minLength": 1, "maxLength": 60},
            "person": {"type": "integer", "minimum": 0, "maximum": 9},
            "cents": {"type": "integer", "minimum": 0, "maximum": 100000000000},
            "year": {"type": "integer", "minimum": 2000, "maximum": 2200}}},
          {"type": "object", "required": ["kind", "person", "bp"], "properties": {
            "kind": {"const": "raise"},
            "person": {"type": "integer", "minimum": 0, "maximum": 9},
            "bp": {"type": "integer", "minimum": 1, "maximum": 10000}}},
          {"type": "object", "required": ["kind", "label", "cents", "year"], "properties": {
            "kind": {"const": "plannedCost"},
            "label": {"type": "string", "minLength": 1, "maxLength": 60},
            "cents": {"type": "integer", "minimum": -100000000000, "maximum": 100000000000},
            "year": {"type": "integer", "minimum": 2000, "maximum": 2200}}},
          {"type": "object", "required": ["kind", "account", "cents"], "properties": {
            "kind": {"const": "setBalance"},
            "account": {"enum": ["cash", "taxable", "traditional", "roth"]},
            "cents": {"type": "integer", "minimum": 0, "maximum": 100000000000}}},
          {"type": "object", "required": ["kind", "rule"], "properties": {
            "kind": {"const": "spendingRule"},
            "rule": {"enum": ["fixed", "guardrails", "percent", "vpw"]}}},
          {"type": "object", "required": ["kind", "order"], "properties": {
            "kind": {"const": "withdrawalOrder"},
            "order": {"enum": ["standard", "traditional_first", "roth_first", "blended"]}}},
          {"type": "object", "required": ["kind", "key", "label"], "properties": {
            "kind": {"const": "setPick"},
            "key": {"type": "string", "minLength": 1, "maxLength": 60},
            "label": {"type": "string", "minLength": 1, "maxLength": 60}}}
        ]
      }
    }
  }
})json";

// An empty "items" array passes, since only the upper limit of 25 is set.
constexpr std::string_view kCategorizeSchema = R"json({
  "type": "object",
  "required": ["items"],
  "properties": {
    "items": {
      "type": "array",
      "maxItems": 25,
      "items": {"type": "object", "required": ["id", "category"], "properties": {
        "id": {"type": "integer", "minimum": 0},
        "category": {"type": "string", "minLength": 1, "maxLength": 40}}}
    }
  }
})json";

// "last4" must be present but may be null, which lets a reply say that no number was found.
// "institution" has no minimum length, so an empty string passes too.
constexpr std::string_view kNameStatementSchema = R"json({
  "type": "object",
  "required": ["institution", "last4"],
  "properties": {
    "institution": {"type": "string", "maxLength": 40},
    "last4": {"type": ["string", "null"], "maxLength": 4}
  }
})json";

constexpr std::string_view kExplainSchema = R"json({
  "type": "object",
  "required": ["text"],
  "properties": {
    "text": {"type": "string", "minLength": 20, "maxLength": 600}
  }
})json";

// No minimum is set for the array, so a reply without suggestions is valid.
constexpr std::string_view kSuggestAssumptionsSchema = R"json({
  "type": "object",
  "required": ["suggestions"],
  "properties": {
    "suggestions": {
      "type": "array",
      "maxItems": 5,
      "items": {"type": "object", "required": ["key", "label", "reason"], "properties": {
        "key": {"type": "string", "minLength": 1, "maxLength": 40},
        "label": {"type": "string", "minLength": 1, "maxLength": 40},
        "reason": {"type": "string", "minLength": 10, "maxLength": 160}}}
    }
  }
})json";

// Only "intent" is required. Code reading the reply must expect each of the other properties to be
// absent.
constexpr std::string_view kAskRouteSchema = R"json({
  "type": "object",
  "required": ["intent"],
  "properties": {
    "intent": {"type": "string", "enum": ["spending", "income", "saving", "net_worth", "balance"]},
    "grain": {"type": "string", "enum": ["week", "month", "quarter", "year"]},
    "which": {"type": "string", "enum": ["this", "last"]},
    "month": {"type": "integer", "minimum": 1, "maximum": 12},
    "category": {"type": "string", "maxLength": 40},
    "account": {"type": "string", "maxLength": 60}
  }
})json";

// Each figure is bounded on its own; the schema states no order between low, likely and high.
constexpr std::string_view kEstimateValueSchema = R"json({
  "type": "object",
  "required": ["low", "likely", "high", "basis"],
  "properties": {
    "low": {"type": "number", "minimum": 0},
    "likely": {"type": "number", "minimum": 0},
    "high": {"type": "number", "minimum": 0},
    "basis": {"type": "string", "minLength": 10, "maxLength": 240}
  }
})json";

// The whole prompt, instructions included, is the calling feature's: every template is the one
// placeholder "input".
constexpr std::string_view kWholePrompt = "{{input}}";

// The columns are name, template, schema, most reply tokens and temperature. The array size is
// written out: a row too many fails to compile, while a row too few leaves an empty entry at the
// end. find_task returns pointers into this table, which stay valid for the whole program.
constexpr std::array<TaskSpec, 7> kTasks = {{
    {"whatif", kWholePrompt, kWhatifSchema, 400, 0.0F},
    {"categorize", kWholePrompt, kCategorizeSchema, 900, 0.0F},
    {"name_statement", kWholePrompt, kNameStatementSchema, 120, 0.0F},
    {"explain", kWholePrompt, kExplainSchema, 300, 0.2F},
    {"suggest_assumptions", kWholePrompt, kSuggestAssumptionsSchema, 500, 0.2F},
    {"ask_route", kWholePrompt, kAskRouteSchema, 120, 0.0F},
    {"estimate_value", kWholePrompt, kEstimateValueSchema, 200, 0.0F},
}};

// Counts generations and not retries: 2 means the first try and one more.
constexpr int kAttempts = 2;

}  // namespace

std::span<const TaskSpec> tasks() {
  return kTasks;
}

const TaskSpec* find_task(std::string_view name) {
  const auto it = std::ranges::find(kTasks, name, &TaskSpec::name);
  return it == kTasks.end() ? nullptr : &*it;
}

// The text is parsed anew on each call, so every caller gets a value of its own to keep or change.
Result<fin_json::Value> task_schema(const TaskSpec& task) {
  fin_json::Result<fin_json::Value> read = fin_json::json_read_value(task.schema);
  if (!read) {
    return std::unexpected(Error::invalid_input(
        fmt::format("task {} schema is not JSON: {}", task.name, read.error().text())));
  }
  // The reader's result type differs from the one returned here, so the value is moved out of it
  // and wrapped again.
  return std::move(*read);
}

// Copies the template piece by piece while "rest" shrinks from the front. For "Q: {{ input }}!" it
// appends "Q: ", trims the name to "input", appends the value and goes on with "!". Values go to
// "out" and never into "rest", which is why braces inside a value are not filled in. On an error
// the text built so far is dropped.
Result<std::string> render_prompt(std::string_view prompt_template,
                                  std::span<const Variable> variables) {
  std::string out;
  out.reserve(prompt_template.size());
  std::string_view rest = prompt_template;
  // Each round removes at least the four braces of a placeholder from "rest", so the loop ends.
  for (;;) {
    const std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    // The opening braces are dropped before the search for "}}", so only a pair after them can
    // close the placeholder.
    rest.remove_prefix(open + 2);
    const std::size_t close = rest.find("}}");
    if (close == std::string_view::npos) {
      // This is a plain string and not a format string, so both braces appear in the message.
      return std::unexpected(Error::invalid_input("unclosed {{ in prompt template"));
    }
    const std::string_view name = fin_core::text::trim(rest.substr(0, close));
    // An empty name, as in "{{}}", is looked up like any other and is normally refused as not
    // provided.
    const auto variable = std::ranges::find(variables, name, &Variable::name);
    if (variable == variables.end()) {
      return std::unexpected(
          Error::invalid_input(fmt::format("prompt variable \"{}\" not provided", name)));
    }
    out += variable->value;
    rest.remove_prefix(close + 2);
  }
}

std::expected<fin_json::Value, std::string> check_reply(const fin_json::Value& schema,
                                                        std::string_view reply) {
  fin_json::Result<fin_json::Value> parsed = fin_json::json_read_value(fin_core::text::trim(reply));
  if (!parsed) return std::unexpected(fmt::format("not valid JSON: {}", parsed.error().text()));
  // "$" names the root of the reply and starts the path in each message, as in "$.text: shorter
  // than 20 characters".
  if (auto checked = grammar::validate(schema, *parsed, "$"); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::move(*parsed);
}

Result<TaskReply> run_with_retry(const worker::Worker& worker, const TaskSpec& task,
                                 std::span<const Variable> variables, worker::Priority priority) {
  Result<fin_json::Value> schema = task_schema(task);
  if (!schema) return std::unexpected(std::move(schema.error()));
  Result<std::string> grammar = grammar::schema_to_gbnf(*schema);
  if (!grammar) return std::unexpected(std::move(grammar.error()));
  // Read afresh for the check: nothing of the compilation is shared with it.
  Result<fin_json::Value> check_schema = task_schema(task);
  if (!check_schema) return std::unexpected(std::move(check_schema.error()));
  Result<std::string> base = render_prompt(task.prompt_template, variables);
  if (!base) return std::unexpected(std::move(base.error()));

  // A copy, because the base prompt is needed unchanged to build the retry.
  std::string prompt = *base;
  std::string last_refusal;
  // If the first reply is refused, the second round sends the base prompt with that refusal added.
  // If the second is refused as well, the prompt is rebuilt once more but not sent, and the loop
  // ends.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The grammar is not moved into the request, since a second attempt sends it again.
    worker::ReplyReceiver receiver = worker::submit_job(
        worker, priority,
        worker::GenerationRequest{prompt, *grammar, task.max_tokens, task.temperature});
    // The wait has two layers of result: an empty optional means the worker ended without
    // answering, while an outcome holding an error is the worker's own report.
    std::optional<worker::Outcome> outcome = receiver.receive();
    if (!outcome) return std::unexpected(Error::other("model worker stopped"));
    // A failure of the worker itself (no model, a prompt too long) would fail again.
    if (!outcome->has_value()) return std::unexpected(std::move(outcome->error()));
    // One star opens the optional and the other the outcome. The reference points into "outcome"
    // and is good only for this round.
    std::string& text = **outcome;
    auto checked = check_reply(*check_schema, text);
    // The parsed value served only for the check; the caller gets the text as generated and has to
    // parse it again for its fields.
    if (checked) return TaskReply{std::move(text)};
    // Overwritten on each refusal and declared outside the loop, so the final error quotes the
    // last one.
    last_refusal = std::move(checked.error());
    // Always built on the base prompt, so a retry never quotes an earlier refusal.
    prompt = fmt::format(
        "{}\n\nYour previous answer was rejected: {}\nAnswer again with JSON that fixes this.",
        *base, last_refusal);
  }
  return std::unexpected(Error::invalid_input(
      fmt::format("task {} failed after {} attempts: {}", task.name, kAttempts, last_refusal)));
}

Result<TaskReply> run_task(const worker::Worker& worker, const TaskSpec& task,
                           std::span<const Variable> variables) {
  return run_with_retry(worker, task, variables, worker::Priority{1});
}

}  // namespace fin_ai::task
