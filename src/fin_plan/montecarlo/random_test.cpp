/*
 * Pins the generator to exact outputs, from a single block through the stream to a normal deviate,
 * then checks the tables and the spread of the draws. The seeds are fixed, so the statistical
 * checks see the same draws on every run and can't fail by chance.
 */
#include "fin_plan/montecarlo/random.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

namespace fin_plan::montecarlo {
namespace {

TEST(Random, ChaChaBlockAtTwentyRoundsMatchesThePublishedVector) {
  // Key bytes 00..1f, block counter 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
  std::array<std::uint32_t, 8> key{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Packs the bytes lowest first, so word 0 is 0x03020100. The nonce bytes 00 00 00 09 become
    // 0x09000000 in the same way.
    key[i] = (4 * i) | ((4 * i + 1) << 8) | ((4 * i + 2) << 16) | ((4 * i + 3) << 24);
  }
  const auto block = chacha_block(key, {1, 0x09000000, 0x4a000000, 0}, 20);
  const std::array<std::uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                                  0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                                  0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                                  0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(block, expected);
}

TEST(Random, SeedNamesTheSameStreamEverywhere) {
  Rng rng = seeded_rng(20260101);
  EXPECT_EQ(rng.next(), 0xded9d71f9d64d1f2ULL);
  EXPECT_EQ(rng.next(), 0x4bc91bf347fd7108ULL);

  // A fresh generator is needed because the two calls above have already moved the first stream
  // on. The text compares 16 significant digits.
  Rng fresh = seeded_rng(20260101);
  char text[32];
  std::snprintf(text, sizeof text, "%.16g", standard_normal(fresh));
  EXPECT_EQ(std::string(text), "0.4454323226126744");

  // The buffer holds four blocks (32 values); the stream runs on unchanged past a refill.
  Rng a = seeded_rng(7);
  std::array<std::uint32_t, 8> key{};
  {
    // The key words of seed 7, by the PCG32 step.
    std::uint64_t s = 7;
    for (auto& word : key) {
      s = s * 0x5851F42D4C957F2DULL + 0xA17654E46FBE17F3ULL;
      word =
          std::rotr(static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27), static_cast<int>(s >> 59));
    }
  }
  // Six blocks are 48 values, so the second refill must carry on at counter 4 rather than start
  // again at 0.
  for (std::uint32_t b = 0; b < 6; ++b) {
    const auto block = chacha_block(key, {b, 0, 0, 0}, 8);
    for (std::size_t i = 0; i < 16; i += 2) {
      ASSERT_EQ(a.next(), block[i] | (std::uint64_t{block[i + 1]} << 32)) << b << " " << i;
    }
  }
}

TEST(Random, ZigguratAnchorsAndOverrides) {
  const Ziggurat& z = ziggurat();
  EXPECT_DOUBLE_EQ(z.x[1], 3.654152885361009);
  EXPECT_DOUBLE_EQ(z.x[2], 3.4492782985609645);
  EXPECT_DOUBLE_EQ(z.x[255], 0.2152418959132738);
  EXPECT_EQ(z.x[256], 0.0);
  EXPECT_DOUBLE_EQ(z.f[1], 0.001260285930498598);
  EXPECT_EQ(z.f[256], 1.0);
  EXPECT_EQ(z.f[0], 0.000477467764586655);
  EXPECT_EQ(z.f[3], 0.004037972593371872);
  EXPECT_EQ(z.f[94], 0.2064054063986793);
  // The stored constant differs from the computed density, so losing the override in
  // build_ziggurat fails here.
  EXPECT_NE(z.f[3], std::exp(-z.x[3] * z.x[3] / 2));
}

TEST(Random, DrawsStayInTheirRanges) {
  Rng rng = seeded_rng(1);
  double sum = 0.0, squares = 0.0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const double u = open01(rng);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double z = standard_normal(rng);
    sum += z;
    squares += z * z;
  }
  // Over 20,000 draws the standard error is about 0.007 for the mean and 0.01 for the mean square,
  // so 0.03 leaves room for sampling noise.
  EXPECT_NEAR(sum / kDraws, 0.0, 0.03);
  EXPECT_NEAR(squares / kDraws, 1.0, 0.03);
  // The last n has its top bit set, so the zone is not shifted and nearly half of the values are
  // rejected, which exercises the retry loop.
  for (const std::uint64_t n : {1ULL, 3ULL, 10ULL, (1ULL << 63) + 1}) {
    for (int i = 0; i < 200; ++i) ASSERT_LT(uniform_index(rng, n), n);
  }
}

}  // namespace
}  // namespace fin_plan::montecarlo
