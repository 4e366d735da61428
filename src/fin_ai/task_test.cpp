/*
 * Covers the task table, prompt rendering and reply checking directly, then whole runs on a real
 * worker whose model is scripted. In those runs the test queues replies with answer(), calls
 * run_task and reads back through requests() what the model was asked. The number of requests
 * shows whether a retry took place or a run ended before any job.
 */
#include "fin_ai/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fin_ai/grammar.h"
#include "fin_ai/testing/scripted_backend.h"

namespace fin_ai::task {
namespace {

using fin_ai::testing::Script;
using fin_ai::testing::ScriptedBackend;

TEST(FindTask, ExactNamesOnly) {
  ASSERT_EQ(tasks().size(), 7u);
  for (const TaskSpec& spec : tasks()) {
    // Compares addresses: the lookup must return the table's own entry and not a copy.
    EXPECT_EQ(find_task(spec.name), &spec);
    EXPECT_EQ(spec.prompt_template, "{{input}}");
    EXPECT_TRUE(task_schema(spec).has_value()) << spec.name;
  }
  EXPECT_EQ(find_task("Explain"), nullptr);
  // The name is not trimmed, so a trailing space is enough to miss.
  EXPECT_EQ(find_task("explain "), nullptr);
}

TEST(RenderPrompt, FillsPlaceholdersOnce) {
  // Two variables share one name to show that the first wins, and its value contains a placeholder
  // to show that values are not filled in again.
  const Variable input[] = {{"input", "the {{input}} text"}, {"input", "second"}};
  struct Case {
    const char* prompt_template;
    const char* want;
  };
  const Case cases[] = {
      {"{{input}}", "the {{input}} text"},  // a value is never filled again
      {"Q: {{  input \t}}!", "Q: the {{input}} text!"},
      {"a }} b", "a }} b"},
      {"", ""},
      {"{{input}}{{input}}", "the {{input}} textthe {{input}} text"},
  };
  for (const Case& c : cases) {
    auto rendered = render_prompt(c.prompt_template, input);
    ASSERT_TRUE(rendered.has_value()) << c.prompt_template;
    EXPECT_EQ(*rendered, c.want) << c.prompt_template;
  }
  EXPECT_EQ(render_prompt("{{ inputs }}", input).error().text(),
            "invalid input: prompt variable \"inputs\" not provided");
  EXPECT_EQ(render_prompt("x {{input", input).error().text(),
            "invalid input: unclosed {{ in prompt template");
  // The first placeholder could be filled, yet the whole call fails and no partial text comes
  // back.
  EXPECT_EQ(render_prompt("{{input}} {{ ", input).error(),
            Error::invalid_input("unclosed {{ in prompt template"));
}

TEST(CheckReply, TrimsParsesAndChecks) {
  const fin_json::Value schema = *task_schema(*find_task("explain"));
  auto passed = check_reply(schema, " \n{\"text\":\"a long enough explanation\"}\t");
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->find("text")->as_string(), "a long enough explanation");
  EXPECT_EQ(check_reply(schema, R"({"text":"short"})").error(),
            "$.text: shorter than 20 characters");
  // A reply cut off in the middle of a string fails at parsing, before the schema is looked at.
  // Only the prefix is compared, because the rest is the JSON reader's wording.
  EXPECT_TRUE(check_reply(schema, R"({"text":"cut sho)").error().starts_with("not valid JSON: "));
  EXPECT_TRUE(check_reply(schema, "").error().starts_with("not valid JSON: "));
}

// A worker over the scripted model, stopped and waited for at the end of each test.
struct ScriptedWorker {
  // Must stay declared before "worker": members are initialized in order, and the backend is built
  // from this pointer. The shared ownership lets the test read the script while the worker uses
  // it.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<worker::Worker> worker =
      worker::spawn_model_worker(std::make_unique<ScriptedBackend>(script), std::chrono::hours(1));
  ~ScriptedWorker() {
    // Dropped before the wait, because members are otherwise destroyed only after this body and
    // the wait would run with the worker still held.
    worker.reset();
    EXPECT_TRUE(script->wait_until_gone());
  }
};

const Variable kInput[] = {{"input", "Explain the plan."}};
// The text has 28 characters, which clears the minimum of 20 in the "explain" schema.
constexpr std::string_view kGood = R"({"text":"The plan lasts until age 95."})";

TEST(RunTask, ReturnsTheReplyAsGeneratedWithTheTasksSettings) {
  ScriptedWorker run;
  // White space on both sides passes the check, which trims, but must still be there in the
  // returned text.
  const std::string reply = std::string(" \n") + std::string(kGood) + "\n";
  run.script->answer(reply);
  auto result = run_task(*run.worker, *find_task("explain"), kInput);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->text, reply);
  const auto requests = run.script->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].prompt, "Explain the plan.");
  // The grammar is compiled a second time here, so the comparison also needs the compiler to give
  // equal output for equal schemas.
  EXPECT_EQ(requests[0].grammar, *grammar::schema_to_gbnf(*task_schema(*find_task("explain"))));
  EXPECT_EQ(requests[0].max_tokens, 300u);
  EXPECT_EQ(requests[0].temperature, 0.2F);
}

TEST(RunTask, RetriesOnceWithTheBasePromptAndTheRefusal) {
  ScriptedWorker run;
  // Valid JSON of the right shape, but 9 characters are fewer than the 20 required, so the schema
  // refuses it and not the parser.
  run.script->answer(std::string(R"({"text":"too short"})"));
  run.script->answer(std::string(kGood));
  auto result = run_task(*run.worker, *find_task("explain"), kInput);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->text, kGood);
  const auto requests = run.script->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].prompt,
            "Explain the plan.\n\nYour previous answer was rejected: $.text: shorter than 20 "
            "characters\nAnswer again with JSON that fixes this.");
  EXPECT_EQ(requests[1].grammar, requests[0].grammar);
}

TEST(RunTask, TwoRefusalsNameTheLastOneOnly) {
  ScriptedWorker run;
  run.script->answer(std::string(R"({"text":"too short"})"));
  // Fails for a different reason than the first reply, so the final message reveals which refusal
  // it quotes.
  run.script->answer(std::string(R"({"text":"cut off befo)"));
  auto result = run_task(*run.worker, *find_task("explain"), kInput);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Error::Kind::InvalidInput);
  EXPECT_THAT(result.error().text(),
              ::testing::StartsWith(
                  "invalid input: task explain failed after 2 attempts: not valid JSON: "));
  EXPECT_THAT(result.error().text(), ::testing::Not(::testing::HasSubstr("shorter than")));
  // The second prompt is built on the base prompt, and a third is never asked for.
  const auto requests = run.script->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].prompt, ::testing::StartsWith("Explain the plan.\n\nYour previous"));
}

TEST(RunTask, AWorkerErrorIsNotRetried) {
  ScriptedWorker run;
  const Error too_long = Error::invalid_input(
      "prompt of 8000 tokens plus 300 reply tokens exceeds the 8192-token window");
  run.script->answer(std::unexpected(too_long));
  auto result = run_task(*run.worker, *find_task("explain"), kInput);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), too_long);
  // One request shows that the error ended the run, although an attempt was left.
  EXPECT_EQ(run.script->requests().size(), 1u);
}

TEST(RunTask, AStoppedWorkerReadsAsStopped) {
  ScriptedWorker run;
  worker::stop_model_worker(*run.worker->shared);
  // Waiting here makes sure the model is gone before the run starts, so the outcome doesn't depend
  // on timing. The destructor waits again, which must succeed a second time.
  ASSERT_TRUE(run.script->wait_until_gone());
  auto result = run_task(*run.worker, *find_task("explain"), kInput);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "model worker stopped");
}

TEST(RunTask, SchemaAndTemplateFaultsEndTheRunBeforeAnyJob) {
  ScriptedWorker run;
  struct Case {
    TaskSpec spec;
    const char* want;
  };
  // Each case fails at a different step: the first schema parses but can't be compiled, the second
  // is not JSON, and the third gets as far as rendering, where kInput has no "question".
  const Case cases[] = {
      {{"dated", "{{input}}", R"({"type":"date"})", 10, 0},
       "invalid input: schema not supported by the grammar compiler: type date"},
      {{"broken", "{{input}}", R"({"type":)", 10, 0},
       "invalid input: task broken schema is not JSON: "},
      {{"asks", "{{question}}", R"({"type":"string"})", 10, 0},
       "invalid input: prompt variable \"question\" not provided"},
  };
  for (const Case& c : cases) {
    auto result = run_task(*run.worker, c.spec, kInput);
    ASSERT_FALSE(result.has_value()) << c.spec.name;
    EXPECT_THAT(result.error().text(), ::testing::StartsWith(c.want));
  }
  // Checked once for all cases: not one of them reached the model.
  EXPECT_TRUE(run.script->requests().empty());
}

}  // namespace
}  // namespace fin_ai::task
