#pragma once

// The structured tasks: every piece of work asked of a language model is one of seven named
// records, each with a prompt template, the JSON schema of the reply it expects, the most reply
// tokens and a sampling temperature. A run compiles the schema into a grammar, generates on the
// model worker, checks the reply against the same schema and asks once more, quoting the
// refusal, when the check fails.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "fin_ai/error.h"
#include "fin_ai/worker.h"
#include "fin_json/value.h"

namespace fin_ai::task {

struct TaskSpec {
  std::string_view name;
  std::string_view prompt_template;  // placeholders are names between "{{" and "}}"
  std::string_view schema;           // the reply's JSON Schema, as JSON text
  std::uint32_t max_tokens = 0;
  float temperature = 0.0F;
};

// One prompt variable given by the caller.
struct Variable {
  std::string_view name;
  std::string_view value;
};

// A reply that passed the check, exactly as generated (white space around it kept).
struct TaskReply {
  std::string text;
  bool operator==(const TaskReply&) const = default;
};

// "whatif", "categorize", "name_statement", "explain", "suggest_assumptions", "ask_route" and
// "estimate_value", in that order.
[[nodiscard]] std::span<const TaskSpec> tasks();

// Exact, case-sensitive lookup; null for a name outside the table.
[[nodiscard]] const TaskSpec* find_task(std::string_view name);

// The task's schema as a value.
[[nodiscard]] Result<fin_json::Value> task_schema(const TaskSpec& task);

// Fills each "{{ name }}" (white space around the name ignored) with the first variable of that
// name. Values are inserted as they are, never scanned for placeholders; a "}}" without an
// opening "{{" is plain text.
[[nodiscard]] Result<std::string> render_prompt(std::string_view prompt_template,
                                                std::span<const Variable> variables);

// The reply, trimmed and parsed, when it passes the schema; otherwise the refusal message the
// retry quotes ("not valid JSON: ...", "$.text: shorter than 20 characters").
[[nodiscard]] std::expected<fin_json::Value, std::string> check_reply(const fin_json::Value& schema,
                                                                      std::string_view reply);

// One run on the worker: at most two generations, the second with the base prompt and the
// first refusal. Blocks the calling thread, which must not drive asynchronous tasks.
[[nodiscard]] Result<TaskReply> run_with_retry(const worker::Worker& worker, const TaskSpec& task,
                                               std::span<const Variable> variables,
                                               worker::Priority priority);

// run_with_retry at level 1, the level of every job of the program.
[[nodiscard]] Result<TaskReply> run_task(const worker::Worker& worker, const TaskSpec& task,
                                         std::span<const Variable> variables);

}  // namespace fin_ai::task
