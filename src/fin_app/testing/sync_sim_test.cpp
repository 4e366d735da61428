#include "fin_app/testing/sync_sim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

namespace fin_app::testing {
namespace {

namespace fs = std::filesystem;

fs::path scratch_for(std::uint64_t seed, std::uint64_t drive) {
  auto path =
      fs::temp_directory_path() / fmt::format("vantry-sync-sim-{}-{}-{}", ::getpid(), seed, drive);
  fs::remove_all(path);
  return path;
}

// 200 fixed seeds in ten blocks, so that the blocks can run side by side.
class SyncSimTest : public ::testing::TestWithParam<std::uint64_t> {};

// Two computers editing the same books under skewed clocks, through a drive that reorders,
// cuts short and delivers removals late, with forged files slipped in, end equal.
TEST_P(SyncSimTest, TwoComputersConvergeOverFixedSeeds) {
  std::uint64_t forged = 0;
  std::uint64_t refused = 0;
  const auto first = GetParam() * 20 + 1;
  for (auto seed = first; seed < first + 20; ++seed) {
    const auto scratch = scratch_for(seed, seed * 7919);
    const auto outcome = run_sync_trace(seed, seed * 7919, scratch);
    fs::remove_all(scratch);
    EXPECT_EQ(outcome.failure, "");
    forged += outcome.forged;
    refused += outcome.refused;
    if (!outcome.failure.empty()) break;
  }
  EXPECT_GT(forged, 0u);
  EXPECT_EQ(refused, forged);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncSimTest, ::testing::Range<std::uint64_t>(0, 10));

}  // namespace
}  // namespace fin_app::testing
