#pragma once

// Writes small GGUF "llama" models for tests and benchmarks, so that no third-party model and
// nothing binary lives in the repository. The vocabulary is byte fallback only: "<unk>", "<s>",
// "</s>", the 256 byte tokens "<0x00>".."<0xFF>", then any extra control tokens. Weights come
// from a fixed seed, or are rigged so that the same logits come out whatever the input.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fin_ai::testing {

inline constexpr std::int32_t kUnkToken = 0;
inline constexpr std::int32_t kBosToken = 1;
inline constexpr std::int32_t kEosToken = 2;
// The token of one byte.
[[nodiscard]] constexpr std::int32_t byte_token(unsigned char byte) {
  return 3 + byte;
}

struct TinyModel {
  std::uint32_t context_length = 256;
  std::uint32_t embedding = 32;
  std::uint32_t blocks = 1;
  std::uint32_t heads = 2;
  std::uint32_t feed_forward = 64;
  std::optional<std::string> chat_template;
  // Control tokens after the byte tokens, numbered from 259 (for example "<|im_end|>").
  std::vector<std::string> extra_controls;
  std::uint32_t seed = 1;
  // When not empty: every token's logit is fixed, the listed ones as given, the rest 0.
  std::map<std::int32_t, float> rigged_logits;
};

// The model written as `dir`/`name`; the folder must exist. Ends the test program on failure.
std::filesystem::path write_tiny_gguf(const std::filesystem::path& dir, const std::string& name,
                                      const TinyModel& spec);

// A fresh empty folder under the system's temporary folder, removed when dropped.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fin_ai::testing
