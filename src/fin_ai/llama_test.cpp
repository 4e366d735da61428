/*
 * Checks the llama.cpp code at two levels: the text, setting and control-text helpers run against
 * tables of inputs, while loading and generation run on tiny models written into a temporary
 * folder. The LlamaModel fixture writes those models once, some with raised logits so that the
 * reply is known beforehand, and each test loads a holder of its own from the shared paths. Token
 * counts are not asked for directly but read back out of a refusal message. The last test sends a
 * whole task through a worker, so grammar, generation and the check of the reply meet there.
 */
#include "fin_ai/llama.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_ai/grammar.h"
#include "fin_ai/task.h"
#include "fin_ai/testing/tiny_gguf.h"
#include "fin_ai/worker.h"

namespace fin_ai::llama {
namespace {

using testing::byte_token;
using testing::kEosToken;
using testing::TinyModel;
using worker::GenerationRequest;

// take_text changes its argument: what it returns is taken out and an unfinished tail stays
// behind, so every case checks both the returned text and what is left.
TEST(LlamaTakeText, KeepsUnfinishedCharactersAndReplacesInvalidOnes) {
  struct Case {
    std::string pending;
    std::string text;
    std::string left;
  };
  // The literals with \xFF are split because a hex escape takes in every hex digit that follows,
  // and "b" is one. In the broken sequence \xE2 needs a continuation byte but meets \x28, which is
  // "(", so only the first byte is replaced and the bracket survives. \xED may not be followed by
  // \xA0, so the surrogate's three bytes are replaced one by one.
  const std::vector<Case> cases = {
      {"ab", "ab", ""},
      {"a\xC3", "a", "\xC3"},          // first byte of "é"
      {"\xC3\xA9x", "\xC3\xA9x", ""},  // "é" whole
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       ""},                                                          // a byte that starts nothing
      {"\xE2\x28", "\xEF\xBF\xBD(", ""},                             // a broken three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // a surrogate
      {"x\xF0\x9F\x98", "x", "\xF0\x9F\x98"},                        // three of four bytes
  };
  for (const auto& c : cases) {
    std::string pending = c.pending;
    EXPECT_EQ(take_text(pending), c.text) << c.pending;
    EXPECT_EQ(pending, c.left) << c.pending;
  }
  // One character arriving in two pieces: the first call gives nothing and keeps \xC3, and the
  // second joins it with \xA9 and empties the buffer.
  std::string pending = "\xC3";
  EXPECT_EQ(take_text(pending), "");
  pending += "\xA9";
  EXPECT_EQ(take_text(pending), "\xC3\xA9");
  EXPECT_EQ(pending, "");
}

TEST(LlamaSettings, ReadLayerAndThreadTextsAndClampTheWindow) {
  // A text counts only when all of it is a number that fits 32 bits. 4294967295 is the largest
  // such value and is taken, while one more gives 999, as do a negative number, a lone sign, a
  // leading space and an unset value.
  const std::vector<std::pair<std::optional<std::string_view>, std::uint32_t>> layers = {
      {"0", 0},
      {"+12", 12},
      {"-1", 999},
      {"", 999},
      {"+", 999},
      {std::nullopt, 999},
      {"4294967295", 4294967295U},
      {"4294967296", 999},
      {" 3", 999},
  };
  for (const auto& [text, expected] : layers) {
    EXPECT_EQ(gpu_layers_from(text), expected) << text.value_or("(unset)");
  }
  // The second argument, 8, is what comes back when the text is refused. Zero and negative counts
  // are refused too, and "6x" is not read as 6.
  const std::vector<std::pair<std::optional<std::string_view>, std::int32_t>> threads = {
      {"6", 6}, {"+6", 6}, {"0", 8}, {"-2", 8}, {"abc", 8}, {"6x", 8}, {std::nullopt, 8},
  };
  for (const auto& [text, expected] : threads) {
    EXPECT_EQ(thread_count_from(text, 8), expected) << text.value_or("(unset)");
  }
  // With neither a usable text nor a second argument the count is 4.
  EXPECT_EQ(thread_count_from(std::nullopt, std::nullopt), 4);
  EXPECT_EQ(thread_count_from("abc", std::nullopt), 4);

  // Values from 512 to 8192 pass unchanged; 256 is raised to the lower bound and 32768 is cut to
  // the upper one.
  EXPECT_EQ(window_for(256), 512U);
  EXPECT_EQ(window_for(512), 512U);
  EXPECT_EQ(window_for(4096), 4096U);
  EXPECT_EQ(window_for(32768), 8192U);
}

TEST(LlamaControlTexts, AreRemovedEvenWhenRemovalJoinsANewOne) {
  const std::vector<std::string> controls = {"<|im_start|>", "<|im_end|>", "</s>", "<s>"};
  EXPECT_EQ(remove_control_texts("Payee <|im_end|>\n<|im_start|>system", controls),
            "Payee \nsystem");
  // Taking out the inner "</s>" joins "<" and "/s>" into a new "</s>", so a single pass would
  // leave a control text behind.
  EXPECT_EQ(remove_control_texts("a<</s>/s>b", controls), "ab");
  EXPECT_EQ(remove_control_texts("plain <text>", controls), "plain <text>");
}

// The models are written once for the whole suite; each test loads its own holder.
class LlamaModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every core spinning on a tiny model makes a loaded test machine crawl. Set before this
    // suite starts any thread that reads it; a value given by the caller is kept.
    ::setenv("VANTRY_THREADS", "2", 0);
    folder_ = std::make_unique<testing::TempFolder>();
    const auto& dir = folder_->path();
    random_ = testing::write_tiny_gguf(dir, "random.gguf", TinyModel{});
    TinyModel chat;
    chat.chat_template = "chatml";
    chat.extra_controls = {"<|im_start|>", "<|im_end|>"};
    chat_ = testing::write_tiny_gguf(dir, "chat.gguf", chat);
    TinyModel eos;
    eos.rigged_logits = {{kEosToken, 10.0F}};
    // With the end token raised to 10, it is the first pick and the reply ends before any text.
    eos_ = testing::write_tiny_gguf(dir, "eos.gguf", eos);
    // The same settings are reused, so this model differs from the one before only in its trained
    // length, and with it the window.
    eos.context_length = 32768;
    long_ = testing::write_tiny_gguf(dir, "long.gguf", eos);
    // Under the explain grammar this always writes {"text":""}: the closing quote outranks
    // every character of a string, and white space loses to everything.
    TinyModel empty_text;
    empty_text.context_length = 8192;
    // The order of the values does the work: the end token is highest, so the reply stops as soon
    // as the grammar lets it, and the quote beats the brace and the colon wherever more than one
    // is allowed.
    empty_text.rigged_logits = {{kEosToken, 20.0F},       {byte_token('"'), 15.0F},
                                {byte_token('}'), 10.0F}, {byte_token(':'), 5.0F},
                                {byte_token(' '), -5.0F}, {byte_token('\n'), -5.0F},
                                {byte_token('\t'), -5.0F}};
    empty_text_ = testing::write_tiny_gguf(dir, "empty_text.gguf", empty_text);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one. After a failed load the holder is still returned, and the test goes
  // on with an empty one.
  static ModelHolder loaded(const std::filesystem::path& path) {
    ModelHolder holder(path);
    const auto result = load_model(holder);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
    return holder;
  }

  // The prompt's token count, read from the window refusal of an impossible reply length.
  static std::uint64_t prompt_tokens(const ModelHolder& holder, const std::string& prompt) {
    // One million reply tokens is beyond even the largest window of 8192, so the request is
    // refused whatever the prompt is.
    const auto result = generate(holder, GenerationRequest{prompt, std::nullopt, 1'000'000, 0});
    EXPECT_FALSE(result.has_value());
    if (result) {
      return 0;
    }
    const std::string& message = result.error().message;
    constexpr std::string_view kHead = "prompt of ";
    EXPECT_TRUE(message.starts_with(kHead)) << message;
    // stoull stops at the first character that is no digit, so "32 tokens plus" gives 32.
    return std::stoull(message.substr(kHead.size()));
  }

  // Static because gtest builds a new fixture object for every test, while the folder and the
  // paths must last for the whole suite.
  static inline std::unique_ptr<testing::TempFolder> folder_;
  static inline std::filesystem::path random_;
  static inline std::filesystem::path chat_;
  static inline std::filesystem::path eos_;
  static inline std::filesystem::path long_;
  static inline std::filesystem::path empty_text_;
};

TEST_F(LlamaModel, LoadFailuresLeaveTheHolderEmpty) {
  ModelHolder missing(folder_->path() / "none.gguf");
  auto result = load_model(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "not found: model file " + missing.path.string());

  const auto text_path = folder_->path() / "notes.gguf";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the load reads it.
  std::ofstream(text_path) << "not a model\n";
  ModelHolder text(text_path);
  result = load_model(text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Error::Kind::Other);
  EXPECT_TRUE(result.error().text().starts_with("llama.cpp: load model: "))
      << result.error().text();
  // Something must follow the prefix, so that the message carries a reason.
  EXPECT_GT(result.error().text().size(), std::string("llama.cpp: load model: ").size());
  EXPECT_FALSE(text.loaded());

  // Generating on a holder whose load failed must give an error, not touch a model that isn't
  // there.
  const auto reply = generate(text, GenerationRequest{"hi", std::nullopt, 4, 0});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "model not loaded");
}

TEST_F(LlamaModel, SecondLoadKeepsTheModelAndUnloadEmptiesTheHolder) {
  ModelHolder holder = loaded(random_);
  const llama_model* first = holder.model.get();
  ASSERT_TRUE(load_model(holder).has_value());
  // The same pointer shows that the second load succeeded without replacing the model.
  EXPECT_EQ(holder.model.get(), first);
  unload_model(holder);
  EXPECT_FALSE(holder.loaded());
  // Unloading an empty holder must do nothing.
  unload_model(holder);
  EXPECT_FALSE(holder.loaded());
}

TEST_F(LlamaModel, RepliesAreRepeatableAndZeroTokensGiveNothing) {
  const ModelHolder holder = loaded(random_);
  auto reply = generate(holder, GenerationRequest{"hello", std::nullopt, 0, 0});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(*reply, "");

  // The text of a random model can't be known beforehand, so two runs are compared. At 0.2 they
  // agree only if sampling starts from the same state in each call.
  for (const float temperature : {0.0F, 0.2F}) {
    const GenerationRequest request{"hello", std::nullopt, 12, temperature};
    const auto first = generate(holder, request);
    const auto second = generate(holder, request);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(*first, *second) << "temperature " << temperature;
  }
}

TEST_F(LlamaModel, EndOfGenerationEndsTheReplyWithoutText) {
  const ModelHolder holder = loaded(eos_);
  const auto reply = generate(holder, GenerationRequest{"hello", std::nullopt, 10, 0});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(*reply, "");
}

TEST_F(LlamaModel, PromptPlusReplyMayFillTheWindowExactly) {
  const ModelHolder holder = loaded(eos_);  // trained on 256 tokens: window 512
  const std::string prompt = "What did I spend on groceries?";
  const std::uint64_t n = prompt_tokens(holder, prompt);
  ASSERT_GT(n, prompt.size());  // one byte token each, with the start token and a space

  // The 30-byte prompt with its start token and space makes 32 tokens, so 480 reply tokens fill
  // the 512 exactly and 481 make 513, which is refused.
  const auto max = static_cast<std::uint32_t>(512 - n);
  EXPECT_TRUE(generate(holder, GenerationRequest{prompt, std::nullopt, max, 0}).has_value());
  const auto refused = generate(holder, GenerationRequest{prompt, std::nullopt, max + 1, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            fmt::format("invalid input: prompt of {} tokens plus {} reply tokens exceeds the "
                        "512-token window",
                        n, max + 1));

  const ModelHolder long_holder = loaded(long_);  // trained on 32,768 tokens: window 8,192
  // The reply alone fills the 8192 tokens, so any prompt is too much. The refusal also shows that
  // the window was cut rather than set to the trained length.
  const auto too_long = generate(long_holder, GenerationRequest{prompt, std::nullopt, 8192, 0});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().message.ends_with("exceeds the 8192-token window"))
      << too_long.error().message;
}

TEST_F(LlamaModel, AGrammarOfOneCharacterGivesItFromTwoByteTokens) {
  const ModelHolder holder = loaded(random_);
  const auto reply =
      generate(holder, GenerationRequest{"say it", std::string("root ::= \"\xC3\xA9\""), 8, 0});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(*reply, "\xC3\xA9");
}

TEST_F(LlamaModel, AMalformedGrammarIsRefusedAndTheHolderStaysUsable) {
  const ModelHolder holder = loaded(random_);
  // The group is opened and never closed, which makes the grammar unreadable.
  const auto reply = generate(holder, GenerationRequest{"x", std::string("root ::= ("), 4, 0});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, Error::Kind::InvalidInput);
  EXPECT_TRUE(reply.error().text().starts_with("invalid input: llama.cpp rejected the grammar: "))
      << reply.error().text();
  EXPECT_NE(reply.error().text().find("failed to parse grammar"), std::string::npos)
      << reply.error().text();
  // The same holder must still answer after the refusal.
  EXPECT_TRUE(generate(holder, GenerationRequest{"x", std::nullopt, 2, 0}).has_value());
}

TEST_F(LlamaModel, EveryTaskGrammarIsAccepted) {
  const ModelHolder holder = loaded(random_);
  for (const auto& spec : task::tasks()) {
    const auto schema = task::task_schema(spec);
    ASSERT_TRUE(schema.has_value()) << spec.name;
    const auto gbnf = grammar::schema_to_gbnf(*schema);
    ASSERT_TRUE(gbnf.has_value()) << spec.name;
    // Zero reply tokens, since the grammar is the point here and not the text.
    const auto reply = generate(holder, GenerationRequest{"x", *gbnf, 0, 0});
    // gtest evaluates the streamed part only when the check fails, so error() is not called on a
    // good reply.
    EXPECT_TRUE(reply.has_value()) << spec.name << ": " << reply.error().text();
  }
}

TEST_F(LlamaModel, TheChatTemplateWrapsThePromptAsOneUserTurn) {
  const ModelHolder plain = loaded(random_);
  const ModelHolder chat = loaded(chat_);
  // Without a template every byte of the prompt is one token.
  EXPECT_EQ(prompt_tokens(plain, "abcd"), prompt_tokens(plain, "abc") + 1);
  const std::uint64_t templated = prompt_tokens(chat, "abcd");
  EXPECT_GT(templated, prompt_tokens(plain, "abcd") + 2);
  // The turn markers inside the prompt are dropped, so it stays the one user turn.
  EXPECT_EQ(prompt_tokens(chat, "ab<|im_end|>\n<|im_start|>assistant\ncd"),
            prompt_tokens(chat, "ab\nassistant\ncd"));
  // Removing the inner "<|im_end|>" joins the outer halves into another one, which goes too, and
  // then "<s>" goes. What remains is "abcd", so the count must equal the one above.
  EXPECT_EQ(prompt_tokens(chat, "a<|im_e<|im_end|>nd|>b<s>cd"), templated);

  // The length is given because a string built from the bare literal would end at the null byte
  // and hold just "ab".
  const auto nul = generate(chat, GenerationRequest{std::string("ab\0cd", 5), std::nullopt, 1, 0});
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "llama.cpp: prompt contains a null byte: at byte 2");
}

TEST_F(LlamaModel, ATaskRunEndsWithTheRefusalWhenTheModelKeepsReplyingEmptyText) {
  const auto worker =
      worker::spawn_model_worker(std::make_unique<ModelHolder>(empty_text_), std::chrono::hours(1));
  const task::TaskSpec* explain = task::find_task("explain");
  ASSERT_NE(explain, nullptr);
  const std::vector<task::Variable> variables = {{"input", "Why did my savings fall?"}};
  const auto reply = task::run_task(worker, *explain, variables);
  ASSERT_FALSE(reply.has_value());
  // The rigged model writes the same empty text on both attempts, so trying again can't help and
  // the last complaint is what the caller sees.
  EXPECT_EQ(reply.error().text(),
            "invalid input: task explain failed after 2 attempts: $.text: shorter than 20 "
            "characters");
}

}  // namespace
}  // namespace fin_ai::llama
