#pragma once

// The seeded random generator of the plan simulations and the draws made from it. Every
// algorithm is written out here (no standard engine or distribution), because a run number with
// its seed must name the same run on every machine and in every release.

#include <array>
#include <cstddef>
#include <cstdint>

namespace fin_plan::montecarlo {

// One ChaCha block: the constants "expand 32-byte k", the key, state words 12 to 15 as given,
// `rounds` rounds (two per double round), then the input added word by word.
[[nodiscard]] std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                                         const std::array<std::uint32_t, 4>& tail,
                                                         int rounds);

// The 8-round ChaCha keystream under a key spread from the seed by eight PCG32 steps, with a
// 64-bit block counter from 0 and a zero nonce; every value is two words, the first the low half.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  [[nodiscard]] std::uint64_t next();

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t position_ = 64;
};

[[nodiscard]] Rng seeded_rng(std::uint64_t seed);

// The ziggurat's 257 layer edges and densities, computed once per process.
struct Ziggurat {
  std::array<double, 257> x{};
  std::array<double, 257> f{};
};
[[nodiscard]] const Ziggurat& ziggurat();

// A float in the open interval (0, 1).
[[nodiscard]] double open01(Rng& rng);
// A standard normal deviate.
[[nodiscard]] double standard_normal(Rng& rng);
// An index in 0..n-1 without bias (n >= 1).
[[nodiscard]] std::uint64_t uniform_index(Rng& rng, std::uint64_t n);

}  // namespace fin_plan::montecarlo
