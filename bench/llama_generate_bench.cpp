// Local generation on a model written for the run (4 blocks, embedding 512), where decoding
// dominates. Generation rate: our generate against a minimal loop over the same llama.cpp calls
// (same model, prompt and threads), each timed as a 128-token reply minus a 0-token one so that
// context set-up and the prompt cancel out. Grammar cost: seconds per reply token under three
// task grammars against the same without a grammar.

#include <fmt/format.h>
#include <llama.h>

#include <string>
#include <vector>

#include "fin_ai/grammar.h"
#include "fin_ai/llama.h"
#include "fin_ai/task.h"
#include "fin_ai/testing/tiny_gguf.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

constexpr std::uint32_t kReply = 128;
const std::string kPrompt = "Explain why the savings rate fell from last year to this year.";

struct Timed {
  double seconds = 0;
  std::size_t bytes = 0;
};

Timed ours(const fin_ai::llama::ModelHolder& holder, std::optional<std::string> grammar,
           std::uint32_t max_tokens) {
  Stopwatch clock;
  const auto reply = fin_ai::llama::generate(
      holder, fin_ai::worker::GenerationRequest{kPrompt, std::move(grammar), max_tokens, 0});
  if (!reply) fail(reply.error().text());
  return {clock.seconds(), reply->size()};
}

// The least a greedy reply needs: a context, the prompt decoded, then sample and decode.
double minimal(llama_model* model, std::uint32_t max_tokens) {
  Stopwatch clock;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(kPrompt.size() * 4 + 8);  // a space is three byte tokens
  const int n = llama_tokenize(vocab, kPrompt.data(), static_cast<int>(kPrompt.size()),
                               tokens.data(), static_cast<int>(tokens.size()), true, true);
  if (n <= 0) fail("tokenize");
  tokens.resize(static_cast<std::size_t>(n));
  llama_context_params params = llama_context_default_params();
  params.n_ctx = fin_ai::llama::window_for(llama_model_n_ctx_train(model));
  params.n_batch = 512;
  params.n_threads = params.n_threads_batch = fin_ai::llama::thread_count();
  llama_context* context = llama_init_from_model(model, params);
  llama_sampler* greedy = llama_sampler_init_greedy();
  if (llama_decode(context, llama_batch_get_one(tokens.data(), n)) != 0) fail("decode");
  for (std::uint32_t i = 0; i < max_tokens; ++i) {
    llama_token token = llama_sampler_sample(greedy, context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    char piece[64];
    (void)llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    if (llama_decode(context, llama_batch_get_one(&token, 1)) != 0) fail("decode");
  }
  llama_sampler_free(greedy);
  llama_free(context);
  return clock.seconds();
}

void run() {
  fin_ai::testing::TempFolder folder;
  fin_ai::testing::TinyModel spec;
  spec.context_length = 2048;
  spec.embedding = 512;
  spec.blocks = 4;
  spec.heads = 8;
  spec.feed_forward = 1408;
  // The letter "a" always wins, so the reply is never cut short by an end of generation; zero
  // block weights cost the same to multiply as any others.
  spec.rigged_logits = {{fin_ai::testing::byte_token('a'), 8.0F}};
  fin_ai::llama::ModelHolder holder(
      fin_ai::testing::write_tiny_gguf(folder.path(), "bench.gguf", spec));
  if (auto loaded = fin_ai::llama::load_model(holder); !loaded) fail(loaded.error().text());
  const int n = runs(7);
  fmt::print("threads {}\n", fin_ai::llama::thread_count());

  figure(
      fmt::format("generate, {} reply tokens (rate)", kReply), n,
      [&] {
        return ours(holder, std::nullopt, kReply).seconds - ours(holder, std::nullopt, 0).seconds;
      },
      [&] { return minimal(holder.model.get(), kReply) - minimal(holder.model.get(), 0); });

  const auto per_token = [&](std::optional<std::string> grammar) {
    const Timed full = ours(holder, grammar, kReply);
    const Timed none = ours(holder, grammar, 0);
    if (full.bytes == 0) fail("an empty reply");
    return (full.seconds - none.seconds) / static_cast<double>(full.bytes);
  };
  for (const char* name : {"explain", "categorize", "whatif"}) {
    const auto* task = fin_ai::task::find_task(name);
    if (task == nullptr) fail("no such task");
    const auto schema = fin_ai::task::task_schema(*task);
    if (!schema) fail(schema.error().text());
    auto gbnf = fin_ai::grammar::schema_to_gbnf(*schema);
    if (!gbnf) fail(gbnf.error().text());
    figure(
        fmt::format("seconds per token, {} grammar / none", name), n,
        [&] { return per_token(*gbnf); }, [&] { return per_token(std::nullopt); });
  }
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
  return 0;
}
