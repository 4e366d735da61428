/*
 * Builds a complete llama-style GGUF model in memory and writes it to disk. write_tiny_gguf sets
 * the vocabulary and metadata first, then has Writer create each tensor in a ggml pool and
 * register it with the gguf context, and writes both out together. The pool has to live until the
 * write is done, because the gguf context only refers to the tensor data. Errors end in an abort,
 * so callers get a usable path or no return at all.
 */
#include "fin_ai/testing/tiny_gguf.h"

#include <ggml.h>
#include <gguf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include <fmt/format.h>

namespace fin_ai::testing {
namespace {

// A string_view need not end in a null byte, so the length is passed to printf through `%.*s`.
[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "tiny_gguf: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Borrows both contexts; write_tiny_gguf creates and frees them. Random weights are drawn from
// `random` in the order the tensors are added, so reordering or resizing tensors changes the
// weights that a given seed yields.
struct Writer {
  gguf_context* gguf = nullptr;
  ggml_context* tensors = nullptr;
  std::mt19937 random;
  bool rigged = false;

  // An F32 tensor of `cols` x `rows` (ggml order: ne0 = cols), all `constant` or drawn from the
  // seed.
  ggml_tensor* add(const std::string& name, std::int64_t cols, std::int64_t rows, float constant,
                   bool use_constant) {
    // Zero rows asks for a one-dimensional tensor, the shape of the norm weights.
    ggml_tensor* t = rows > 0 ? ggml_new_tensor_2d(tensors, GGML_TYPE_F32, cols, rows)
                              : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, cols);
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    const std::int64_t n = ggml_nelements(t);
    std::normal_distribution<float> normal(0.0F, 0.5F);
    for (std::int64_t i = 0; i < n; ++i) {
      data[i] = use_constant ? constant : normal(random);
    }
    gguf_add_tensor(gguf, t);
    return t;
  }
  // A matrix: random, or zero when the model is rigged (so each block adds nothing).
  void matrix(const std::string& name, std::int64_t cols, std::int64_t rows) {
    add(name, cols, rows, 0.0F, rigged);
  }
  void ones(const std::string& name, std::int64_t cols) { add(name, cols, 0, 1.0F, true); }
};

}  // namespace

std::filesystem::path write_tiny_gguf(const std::filesystem::path& dir, const std::string& name,
                                      const TinyModel& spec) {
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
  // Byte b lands at index 3 + b, which byte_token() relies on: 'A' is 65, so "<0x41>" is token 68.
  for (int b = 0; b < 256; ++b) {
    tokens.push_back(fmt::format("<0x{:02X}>", b));
  }
  std::vector<std::int32_t> types = {2, 3, 3};  // unknown, control, control
  // Grows the list from 3 to 259 entries, filling the 256 new ones with the byte type, so that
  // types and tokens stay the same length.
  types.resize(tokens.size(), 6);               // byte
  for (const auto& control : spec.extra_controls) {
    tokens.push_back(control);
    types.push_back(3);
  }
  const auto n_vocab = static_cast<std::int64_t>(tokens.size());
  const std::vector<float> scores(tokens.size(), 0.0F);
  // These pointers reach into the strings of `tokens`, which must not change from here until the
  // array has been handed to gguf.
  std::vector<const char*> texts;
  for (const auto& t : tokens) {
    texts.push_back(t.c_str());
  }

  Writer w;
  w.gguf = gguf_init_empty();
  w.random.seed(spec.seed);
  w.rigged = !spec.rigged_logits.empty();
  gguf_context* g = w.gguf;
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", name.c_str());
  gguf_set_val_u32(g, "llama.context_length", spec.context_length);
  gguf_set_val_u32(g, "llama.embedding_length", spec.embedding);
  gguf_set_val_u32(g, "llama.block_count", spec.blocks);
  gguf_set_val_u32(g, "llama.feed_forward_length", spec.feed_forward);
  gguf_set_val_u32(g, "llama.attention.head_count", spec.heads);
  gguf_set_val_u32(g, "llama.attention.head_count_kv", spec.heads);
  // The width of one head, 32 / 2 = 16 by default. `heads` must not be 0, and it should divide
  // `embedding` evenly.
  gguf_set_val_u32(g, "llama.rope.dimension_count", spec.embedding / spec.heads);
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5F);
  gguf_set_val_u32(g, "llama.vocab_size", static_cast<std::uint32_t>(n_vocab));
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", kUnkToken);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", kBosToken);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", kEosToken);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
  if (spec.chat_template) {
    gguf_set_val_str(g, "tokenizer.chat_template", spec.chat_template->c_str());
  }

  const std::int64_t e = spec.embedding;
  const std::int64_t ff = spec.feed_forward;
  // Counts two vocabulary tables, the output norm and, per block, four e x e matrices, three e x
  // ff matrices and two norms. With the defaults that is 16576 + 32 + 10304 = 26912 floats. The
  // pool has a fixed size, so a tensor added below must be counted here too.
  const std::size_t floats = static_cast<std::size_t>(
      2 * n_vocab * e + e + spec.blocks * (4 * e * e + 3 * e * ff + 2 * e));
  // Three tensors plus nine per block are created; the larger counts leave room for alignment. The
  // final `false` makes ggml allocate the data as well, which Writer::add fills at once.
  ggml_init_params params{floats * sizeof(float) + (16 + 12 * spec.blocks) * ggml_tensor_overhead(),
                          nullptr, false};
  w.tensors = ggml_init(params);
  if (w.tensors == nullptr) {
    fail("no memory for the tensors");
  }
  // Rigged: every embedding is all ones and every block adds nothing, so the last hidden state
  // is the same for any input and token t's logit is its output row's sum.
  w.add("token_embd.weight", e, n_vocab, 1.0F, w.rigged);
  w.ones("output_norm.weight", e);
  ggml_tensor* output = w.add("output.weight", e, n_vocab, 0.0F, w.rigged);
  if (w.rigged) {
    auto* data = static_cast<float*>(output->data);
    // The hidden state is about all ones, so a row of e equal shares sums to the wanted logit: 8
    // with e = 32 gives 32 entries of 0.25. Token numbers index the table directly and must be
    // below n_vocab.
    for (const auto& [token, logit] : spec.rigged_logits) {
      for (std::int64_t i = 0; i < e; ++i) {
        data[token * e + i] = logit / static_cast<float>(e);
      }
    }
  }
  for (std::uint32_t b = 0; b < spec.blocks; ++b) {
    const std::string p = fmt::format("blk.{}.", b);
    w.ones(p + "attn_norm.weight", e);
    w.matrix(p + "attn_q.weight", e, e);
    w.matrix(p + "attn_k.weight", e, e);
    w.matrix(p + "attn_v.weight", e, e);
    w.matrix(p + "attn_output.weight", e, e);
    w.ones(p + "ffn_norm.weight", e);
    w.matrix(p + "ffn_gate.weight", e, ff);
    // Dimensions are swapped against the other two because this matrix maps ff values back to e.
    w.matrix(p + "ffn_down.weight", ff, e);
    w.matrix(p + "ffn_up.weight", e, ff);
  }
  const auto path = dir / name;
  // `false` writes the tensor data too, not just the metadata.
  const bool written = gguf_write_to_file(g, path.c_str(), false);
  gguf_free(g);
  ggml_free(w.tensors);
  if (!written) {
    fail("the model file could not be written");
  }
  return path;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantry-llama-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real folder
  // name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("no temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal instead of throwing, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fin_ai::testing
