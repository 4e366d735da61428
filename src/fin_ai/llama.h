#pragma once

// Local generation: one GGUF model file loaded through llama.cpp, answering one prompt at a time
// on the model worker thread. The prompt goes through the model's own chat template, the reply
// is sampled under the request's grammar, greedily or at its temperature with a fixed seed, and
// comes back as UTF-8 text. llama.cpp's own log goes to fin_log, never to standard output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ai/error.h"
#include "fin_ai/worker.h"

struct llama_model;

namespace fin_ai::llama {

struct ModelDeleter {
  void operator()(llama_model* model) const noexcept;
};
using ModelPtr = std::unique_ptr<llama_model, ModelDeleter>;

// The worker's backend over one model file. Owned by the worker thread and never shared.
class ModelHolder final : public worker::ModelBackend {
 public:
  explicit ModelHolder(std::filesystem::path model_path) : path(std::move(model_path)) {}

  [[nodiscard]] bool loaded() const override { return model != nullptr; }
  [[nodiscard]] Result<void> load() override;
  void unload() override;
  [[nodiscard]] Result<std::string> generate(const worker::GenerationRequest& request) override;

  std::filesystem::path path;
  ModelPtr model;
  // The texts of the vocabulary's control tokens, longest first, read once at load.
  std::vector<std::string> control_texts;
};

// Makes sure the holder has a model; a loaded holder is left as it is.
[[nodiscard]] Result<void> load_model(ModelHolder& holder);
// Frees the model, if any.
void unload_model(ModelHolder& holder);
// One generation on the loaded model, in a context of its own.
[[nodiscard]] Result<std::string> generate(const ModelHolder& holder,
                                           const worker::GenerationRequest& request);

// The layers to place on a GPU: VANTRY_GPU_LAYERS, read at every call, else 999.
[[nodiscard]] std::uint32_t gpu_layers();
// The same reading of a given variable text (none when the variable is unset).
[[nodiscard]] std::uint32_t gpu_layers_from(std::optional<std::string_view> text);

// The threads for decoding: VANTRY_THREADS when above 0, else the processors available to the
// process, else 4. Read at every call.
[[nodiscard]] std::int32_t thread_count();
[[nodiscard]] std::int32_t thread_count_from(std::optional<std::string_view> text,
                                             std::optional<std::int32_t> available);

// The context window for a model's training context: clamped to 512..8,192.
[[nodiscard]] std::uint32_t window_for(std::int32_t training_context);

// Takes the complete text off the front of `pending`: valid UTF-8 as it is, each invalid
// sequence as U+FFFD; an unfinished sequence at the end stays pending for the next token.
[[nodiscard]] std::string take_text(std::string& pending);

// The prompt with every given control-token text removed, so text from the books can never
// close the user's turn of the chat template.
[[nodiscard]] std::string remove_control_texts(std::string_view prompt,
                                               const std::vector<std::string>& control_texts);

}  // namespace fin_ai::llama
