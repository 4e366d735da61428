/*
 * Turns one prompt into one reply through the llama.cpp C API. Loading checks the path, opens the
 * model and collects the texts of its control tokens; generation strips those texts from the
 * prompt, applies the chat template, tokenizes, checks the window, decodes the prompt in batches
 * and then samples and decodes token by token. Model and control texts live in the holder between
 * calls, while context, sampler chain and batch belong to a single generation. Failures travel
 * back as Result values, worded from a per-thread record of the library's last error line, so a
 * guarded library call is preceded by begin_call and followed by stage_error on the same thread.
 * Reply bytes pass through a pending buffer, because a token can end in the middle of a character.
 */
#include "fin_ai/llama.h"

#include <fmt/format.h>
#include <llama.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "fin_log/log.h"

namespace fin_ai::llama {
namespace {

constexpr std::string_view kTarget = "fin_ai::llama";
// Serves as the capacity of Batch, the context's n_batch and the step of the prompt loop. The
// three must agree: a larger step would overfill the batch, and llama_decode does not accept more
// tokens than n_batch.
constexpr std::int32_t kBatchSize = 512;
constexpr std::uint32_t kDefaultGpuLayers = 999;
constexpr std::int32_t kFallbackThreads = 4;

// The C API answers most failures with NULL and explains them only in its log, so the last
// error line logged on this thread stands in for the library's description of a failure.
struct LogLine {
  ggml_log_level level = GGML_LOG_LEVEL_NONE;
  std::string text;
};
thread_local LogLine t_line;
thread_local std::string t_last_error;

// The library may deliver one line in several chunks, so text is gathered until a newline arrives.
// A CONT chunk keeps the level of the chunk before it: "bad " at ERROR followed by "tensor\n" at
// CONT is logged as the single error "bad tensor". Lines at levels other than ERROR and WARN are
// dropped.
void on_log(ggml_log_level level, const char* text, void* /*user*/) {
  if (level != GGML_LOG_LEVEL_CONT) {
    t_line.level = level;
  }
  if (text != nullptr) {
    t_line.text += text;
  }
  if (t_line.text.empty() || t_line.text.back() != '\n') {
    return;
  }
  std::string line = std::move(t_line.text);
  // A moved-from string has an unspecified value, so it is cleared before the next line is
  // gathered.
  t_line.text.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  if (t_line.level == GGML_LOG_LEVEL_ERROR) {
    // A later error line replaces an earlier one, so the last one before the failure is reported.
    t_last_error = line;
    fin_log::error(kTarget, line);
  } else if (t_line.level == GGML_LOG_LEVEL_WARN) {
    fin_log::warn(kTarget, line);
  }
}

// One backend per process. Its initialisation cannot report failure in this release, so there
// is no failure to keep.
void ensure_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Installed before the backend starts, so that messages from its initialisation already reach
    // on_log.
    llama_log_set(on_log, nullptr);
    llama_backend_init();
  });
}

// Clears the remembered error line before a library call whose failure it may describe.
void begin_call() {
  t_last_error.clear();
  // Half a line left by an earlier call would otherwise become the beginning of this call's first
  // message.
  t_line.text.clear();
}

// Call it before the next begin_call, which erases the description. The fallback is used when the
// library logged no error line on this thread.
Error stage_error(std::string_view stage, std::string_view fallback) {
  std::string description = t_last_error.empty() ? std::string(fallback) : t_last_error;
  return Error::other(fmt::format("llama.cpp: {}: {}", stage, description));
}

struct ContextDeleter {
  void operator()(llama_context* context) const noexcept { llama_free(context); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const noexcept { llama_sampler_free(sampler); }
};
using ContextPtr = std::unique_ptr<llama_context, ContextDeleter>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerDeleter>;

class Batch {
 public:
  // An embedding size of 0 makes the library allocate the token array that add writes to, and the
  // final 1 gives each token room for one sequence id.
  Batch() : batch_(llama_batch_init(kBatchSize, 0, 1)) {}
  // The struct holds raw arrays freed in the destructor, so a copy would free them twice.
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { llama_batch_free(batch_); }

  // Resets just the count; the arrays stay allocated and add overwrites their entries.
  void clear() { batch_.n_tokens = 0; }
  // Returns false without writing when the batch is full. Every token belongs to sequence 0, and
  // `logits` marks the tokens after which the model's output is kept for sampling.
  [[nodiscard]] bool add(llama_token token, llama_pos pos, bool logits) {
    if (batch_.n_tokens >= kBatchSize) {
      return false;
    }
    const auto i = batch_.n_tokens;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits ? 1 : 0;
    ++batch_.n_tokens;
    return true;
  }
  [[nodiscard]] const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
};

// The length of the well-formed UTF-8 sequence at the front of `bytes`; 0 with `unfinished`
// set when the bytes end inside one that is so far valid; otherwise the negated length of the
// invalid part that one U+FFFD stands for.
int sequence_at(std::string_view bytes, bool& unfinished) {
  unfinished = false;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte has a narrower range after some leads: after E0 it rules out overlong forms,
    // after ED the surrogates.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 the limit rules out overlong forms, and after F4 it rules out values above
    // U+10FFFF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) {
      unfinished = true;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (byte < lo || byte > hi) {
      // The offending byte is not counted, as it may start a character itself. In E2 82 41 the
      // check fails at i = 2, so -2 covers E2 82 and 41 is read next as "A".
      return -i;
    }
  }
  return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// An invalid sequence makes the taken text differ from the input, and a truncated one leaves bytes
// in the copy. A genuine U+FFFD in the text is copied unchanged and passes.
bool valid_utf8(std::string_view text) {
  std::string copy(text);
  const std::string taken = take_text(copy);
  return copy.empty() && taken == text;
}

// The view points into the environment itself, so it must be used before the variable is changed.
// A variable set to nothing gives an empty view, not nullopt.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string_view(value);
}

// The affinity mask comes first because it respects a process confined to a few cores. The
// hardware count is the fallback when the mask can't be read, and it may be 0 for unknown.
std::optional<std::int32_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0) {
    return static_cast<std::int32_t>(std::min<unsigned>(hardware, 1U << 16U));
  }
  return std::nullopt;
}

// The model's chat template applied to one user message, the assistant's turn opened; none
// when the model has no template. Fails only when applying it fails.
Result<std::optional<std::string>> templated(const llama_model* model, const std::string& prompt) {
  const char* chat_template = llama_model_chat_template(model, nullptr);
  if (chat_template == nullptr) {
    return std::nullopt;
  }
  // The template call takes the prompt as a C string, so a null byte would silently cut off the
  // rest of it.
  if (const auto nul = prompt.find('\0'); nul != std::string::npos) {
    return std::unexpected(
        Error::other(fmt::format("llama.cpp: prompt contains a null byte: at byte {}", nul)));
  }
  const llama_chat_message message{"user", prompt.c_str()};
  // A first guess at the size; the call returns the length it needs. A 100-byte prompt gets 456
  // bytes, and if the result needs 600, the buffer grows to 600 and the second attempt fills it.
  std::string out(prompt.size() * 2 + 256, '\0');
  begin_call();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n = llama_chat_apply_template(
        chat_template, &message, 1, true, out.data(),
        static_cast<std::int32_t>(std::min<std::size_t>(out.size(), INT32_MAX)));
    if (n < 0) {
      return std::unexpected(stage_error("chat template", "the template is not supported"));
    }
    if (static_cast<std::size_t>(n) <= out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(static_cast<std::size_t>(n));
  }
  return std::unexpected(stage_error("chat template", "the templated text kept growing"));
}

Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, const std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(Error::other("llama.cpp: tokenize: the prompt is too long"));
  }
  const auto length = static_cast<std::int32_t>(text.size());
  const bool add_special = llama_vocab_get_add_bos(vocab);
  // Room for one token per byte plus two for special tokens, so the first call normally suffices.
  std::vector<llama_token> tokens(text.size() + 2);
  begin_call();
  // The final true makes marker text parse as control tokens. The template's markers need that,
  // and it is why generate removes such markers from the prompt beforehand.
  std::int32_t n = llama_tokenize(vocab, text.data(), length, tokens.data(),
                                  static_cast<std::int32_t>(tokens.size()), add_special, true);
  // A negative result is the negated number of tokens needed. The minimum value is the library's
  // overflow signal and has no positive counterpart in 32 bits, so it is not negated and ends as
  // an error.
  if (n < 0 && n != std::numeric_limits<std::int32_t>::min()) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), length, tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), add_special, true);
  }
  if (n < 0) {
    return std::unexpected(stage_error("tokenize", "the prompt could not be tokenised"));
  }
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

// The bytes of one token, which may be only part of a character. Control tokens give no text
// because special rendering is off. A negative result is the negated size needed; if the retry
// fails too, the piece is empty.
std::string piece(const llama_vocab* vocab, llama_token token) {
  std::string out(32, '\0');
  std::int32_t n = llama_token_to_piece(vocab, token, out.data(),
                                        static_cast<std::int32_t>(out.size()), 0, false);
  if (n < 0) {
    out.resize(static_cast<std::size_t>(-n));
    n = llama_token_to_piece(vocab, token, out.data(), static_cast<std::int32_t>(out.size()), 0,
                             false);
  }
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

}  // namespace

void ModelDeleter::operator()(llama_model* model) const noexcept {
  llama_model_free(model);
}

Result<void> ModelHolder::load() {
  return load_model(*this);
}
void ModelHolder::unload() {
  unload_model(*this);
}
Result<std::string> ModelHolder::generate(const worker::GenerationRequest& request) {
  // Qualified because plain `generate` would find this member and not the free function.
  return llama::generate(*this, request);
}

// Anything but plain digits with an optional "+" gives the default, as does a number too large for
// 32 bits: "+12" gives 12, "0" gives 0, while "-1", "12x" and "" give 999.
std::uint32_t gpu_layers_from(std::optional<std::string_view> text) {
  if (!text) {
    return kDefaultGpuLayers;
  }
  std::string_view digits = *text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultGpuLayers;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return kDefaultGpuLayers;
  }
  return value;
}

std::uint32_t gpu_layers() {
  return gpu_layers_from(env("VANTRY_GPU_LAYERS"));
}

std::int32_t thread_count_from(std::optional<std::string_view> text,
                               std::optional<std::int32_t> available) {
  if (text) {
    std::string_view digits = *text;
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);  // from_chars takes a "-" but not a "+"
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number: "+8" gives 8, while "0", "-2" and "8x" fall through to the
    // available count.
    if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() && value > 0) {
      return value;
    }
  }
  return available.value_or(kFallbackThreads);
}

std::int32_t thread_count() {
  return thread_count_from(env("VANTRY_THREADS"), available_processors());
}

std::uint32_t window_for(std::int32_t training_context) {
  // A training context of 4096 stays as it is, 131072 becomes 8192, and 0 becomes 512.
  return static_cast<std::uint32_t>(std::clamp(training_context, 512, 8192));
}

// With "a" E2 82 pending, it returns "a" and keeps E2 82; once the next token adds AC, the
// following call returns the euro sign.
std::string take_text(std::string& pending) {
  std::string out;
  std::size_t at = 0;
  while (at < pending.size()) {
    bool unfinished = false;
    const int n = sequence_at(std::string_view(pending).substr(at), unfinished);
    if (unfinished) {
      break;
    }
    if (n > 0) {
      out.append(pending, at, static_cast<std::size_t>(n));
      at += static_cast<std::size_t>(n);
    } else {
      out += kReplacement;
      at += static_cast<std::size_t>(-n);
    }
  }
  pending.erase(0, at);
  return out;
}

std::string remove_control_texts(std::string_view prompt,
                                 const std::vector<std::string>& control_texts) {
  std::string out(prompt);
  // Removing one marker can join the text around it into another, so repeat until none is left.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& text : control_texts) {
      // An empty text is found at every position and erases nothing, so the inner loop would never
      // end.
      if (text.empty()) {
        continue;
      }
      // The search resumes at the cut, so a marker formed across it waits for the next pass. With
      // "<|x|>" as control text, "<|<|x|>x|>" becomes "<|x|>" in the first pass and empty in the
      // second. Each repeat follows a removal, so the loop ends.
      for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at)) {
        out.erase(at, text.size());
        changed = true;
      }
    }
  }
  return out;
}

Result<void> load_model(ModelHolder& holder) {
  if (holder.model) {
    return {};
  }
  const std::string path = holder.path.string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(Error::not_found(fmt::format("model file {}", path)));
  }
  ensure_backend();
  // stat above read the path only up to its first null character, and the loader would do the
  // same.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        Error::other("llama.cpp: load model: the path contains a null character"));
  }
  if (!valid_utf8(path)) {
    return std::unexpected(Error::other("llama.cpp: load model: the path is not valid UTF-8"));
  }
  llama_model_params params = llama_model_default_params();
  // Capped before the cast, since a larger unsigned value would turn negative.
  params.n_gpu_layers = static_cast<std::int32_t>(
      std::min<std::uint32_t>(gpu_layers(), std::numeric_limits<std::int32_t>::max()));
  begin_call();
  // Held locally until the vocabulary has been read, so a failed load leaves the holder unchanged.
  ModelPtr model(llama_model_load_from_file(path.c_str(), params));
  if (!model) {
    return std::unexpected(stage_error("load model", "the library returned no model"));
  }
  std::vector<std::string> controls;
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const std::int32_t n_tokens = llama_vocab_n_tokens(vocab);
  for (llama_token token = 0; token < n_tokens; ++token) {
    if (llama_vocab_is_control(vocab, token)) {
      if (const char* text = llama_vocab_get_text(vocab, token); text != nullptr && *text != 0) {
        controls.emplace_back(text);
      }
    }
  }
  // A longer marker must go before a shorter one inside it. Removing "<s>" first from "<<s>>"
  // would leave "<>" in the prompt.
  std::ranges::sort(controls, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  holder.control_texts = std::move(controls);
  holder.model = std::move(model);
  return {};
}

void unload_model(ModelHolder& holder) {
  // Afterwards generate answers "model not loaded" until the holder is loaded again.
  holder.model.reset();
  holder.control_texts.clear();
}

Result<std::string> generate(const ModelHolder& holder, const worker::GenerationRequest& request) {
  if (!holder.model) {
    return std::unexpected(Error::other("model not loaded"));
  }
  ensure_backend();
  const llama_model* model = holder.model.get();
  const llama_vocab* vocab = llama_model_get_vocab(model);

  // Done before templating, because afterwards it would strip the template's own markers as well.
  const std::string prompt = remove_control_texts(request.prompt, holder.control_texts);
  auto text = templated(model, prompt);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  auto tokens = tokenize(vocab, text->has_value() ? **text : prompt);
  if (!tokens) {
    return std::unexpected(std::move(tokens.error()));
  }
  const auto prompt_tokens = static_cast<std::uint64_t>(tokens->size());
  const std::uint32_t window = window_for(llama_model_n_ctx_train(model));
  // Counted in 64 bits. In an 8192-token window, 8000 prompt tokens leave room for exactly 192
  // reply tokens; asking for 200 is refused before a context is created.
  if (prompt_tokens + request.max_tokens > window) {
    return std::unexpected(Error::invalid_input(
        fmt::format("prompt of {} tokens plus {} reply tokens exceeds the {}-token window",
                    prompt_tokens, request.max_tokens, window)));
  }

  const std::int32_t threads = thread_count();
  llama_context_params params = llama_context_default_params();
  params.n_ctx = window;
  params.n_batch = kBatchSize;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  // Zero layers alone would still let the key-value cache and some operations go to a GPU, so both
  // are switched off too.
  if (gpu_layers() == 0) {
    params.offload_kqv = false;
    params.op_offload = false;
  }
  begin_call();
  ContextPtr context(llama_init_from_model(const_cast<llama_model*>(model), params));
  if (!context) {
    return std::unexpected(stage_error("create context", "the library returned no context"));
  }

  // Samplers run in the order they are added: the grammar has to rule out tokens before the last
  // sampler picks one. The chain owns what is added and frees it with itself.
  SamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (request.grammar) {
    begin_call();
    llama_sampler* grammar = llama_sampler_init_grammar(vocab, request.grammar->c_str(), "root");
    if (grammar == nullptr) {
      return std::unexpected(Error::invalid_input(
          fmt::format("llama.cpp rejected the grammar: {}",
                      t_last_error.empty() ? "failed to parse grammar" : t_last_error)));
    }
    llama_sampler_chain_add(chain.get(), grammar);
  }
  // Zero, negative and NaN temperatures all take the greedy branch. The fixed seed makes the
  // random draws repeatable.
  if (request.temperature > 0.0F) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(request.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(0));
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  }

  const auto& all = *tokens;
  if (all.empty() && request.max_tokens > 0) {
    // Without a single prompt token there are no logits to sample the first reply token from.
    return std::unexpected(Error::other("llama.cpp: decode prompt: the prompt has no tokens"));
  }
  Batch batch;
  // 1300 prompt tokens go in as 512, 512 and 276. Positions keep counting across batches, and only
  // token 1299 asks for logits, as the first reply token is sampled from them.
  for (std::size_t start = 0; start < all.size(); start += kBatchSize) {
    const std::size_t end = std::min(all.size(), start + kBatchSize);
    batch.clear();
    for (std::size_t i = start; i < end; ++i) {
      if (!batch.add(all[i], static_cast<llama_pos>(i), i + 1 == all.size())) {
        return std::unexpected(stage_error("batch", "the batch is full"));
      }
    }
    begin_call();
    if (const std::int32_t rc = llama_decode(context.get(), batch.get()); rc != 0) {
      return std::unexpected(
          stage_error("decode prompt", fmt::format("llama_decode returned {}", rc)));
    }
  }

  std::string reply;
  std::string pending;
  // The prompt took positions 0 to size - 1, so the reply continues at size.
  auto pos = static_cast<llama_pos>(all.size());
  for (std::uint32_t pass = 0; pass < request.max_tokens; ++pass) {
    // Index -1 reads the logits of the last token decoded. The call also accepts the chosen token
    // into the chain, which advances the grammar, so accepting it again here would advance it
    // twice.
    const llama_token token = llama_sampler_sample(chain.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) {
      break;
    }
    pending += piece(vocab, token);
    reply += take_text(pending);
    // The token is decoded alone, with logits, to give the next pass something to sample from.
    batch.clear();
    if (!batch.add(token, pos, true)) {
      return std::unexpected(stage_error("batch", "the batch is full"));
    }
    begin_call();
    if (const std::int32_t rc = llama_decode(context.get(), batch.get()); rc != 0) {
      return std::unexpected(stage_error("decode", fmt::format("llama_decode returned {}", rc)));
    }
    ++pos;
  }
  // What remains is the start of one unfinished character, at most three bytes, and a single
  // U+FFFD stands for it.
  if (!pending.empty()) {
    reply += take_text(pending);
    if (!pending.empty()) {
      reply += kReplacement;  // the reply ended inside a character
    }
  }
  return reply;
}

}  // namespace fin_ai::llama
