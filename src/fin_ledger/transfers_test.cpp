#include "fin_ledger/transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

namespace fin_ledger::transfers {
namespace {

fin_core::Day day(int d) {
  using namespace std::chrono;
  return year_month_day(sys_days(year(2026) / March / 1) + days(d - 1));
}

TransferCandidate line(std::int64_t id, std::int64_t account, std::int64_t cents, int d) {
  return TransferCandidate{id, account, cents, day(d)};
}

using Pairs = std::vector<TransferPair>;

TEST(TransfersTest, ClosestPartnerThenEarlierInInput) {
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, 5000, 4), line(3, 2, 5000, 2)}, 4),
            (Pairs{{1, 3}}));
  // Two candidates both two days away, one before and one after: the earlier in the input wins.
  EXPECT_EQ(pair_transfers({line(1, 2, 5000, 3), line(2, 1, -5000, 5), line(3, 3, 5000, 7)}, 4),
            (Pairs{{2, 1}}));
  EXPECT_EQ(pair_transfers({line(1, 2, 5000, 7), line(2, 1, -5000, 5), line(3, 3, 5000, 3)}, 4),
            (Pairs{{2, 1}}));
}

TEST(TransfersTest, WhatIsNeverPaired) {
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 1, 5000, 1)}, 4), Pairs{});
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, 5001, 1)}, 4), Pairs{});
  EXPECT_EQ(pair_transfers({line(1, 1, 0, 1), line(2, 2, 0, 1)}, 4), Pairs{});
  EXPECT_EQ(pair_transfers({}, 4), Pairs{});
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, 5000, 1)}, -1), Pairs{});
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(pair_transfers({line(1, 1, min, 1), line(2, 2, max, 1)}, 4), Pairs{});
}

// A line every computer sees whole pairs only with another such line: the closer line kept to
// one computer is passed over, and two such lines pair with each other.
TEST(TransfersTest, SharedLinesPairOnlyWithSharedLines) {
  const auto kept = [](TransferCandidate candidate) {
    candidate.shared = false;
    return candidate;
  };
  EXPECT_EQ(
      pair_transfers({line(1, 1, -5000, 1), kept(line(2, 2, 5000, 1)), line(3, 3, 5000, 3)}, 4),
      (Pairs{{1, 3}}));
  EXPECT_EQ(pair_transfers({kept(line(1, 1, -5000, 1)), line(2, 2, 5000, 1)}, 4), Pairs{});
  EXPECT_EQ(pair_transfers(
                {kept(line(1, 1, -5000, 1)), line(2, 2, 5000, 1), kept(line(3, 3, 5000, 2))}, 4),
            (Pairs{{1, 3}}));
}

TEST(TransfersTest, WindowIsInclusive) {
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, 5000, 5)}, 4), (Pairs{{1, 2}}));
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, 5000, 6)}, 4), Pairs{});
  // Money in dated before its money out pairs the same way.
  EXPECT_EQ(pair_transfers({line(1, 2, 5000, 1), line(2, 1, -5000, 5)}, 4), (Pairs{{2, 1}}));
}

TEST(TransfersTest, EachLineInOnePair) {
  EXPECT_EQ(pair_transfers({line(1, 1, -5000, 1), line(2, 2, -5000, 1), line(3, 3, 5000, 1)}, 4),
            (Pairs{{1, 3}}));
  // Pairs come in the order of their money-out lines.
  EXPECT_EQ(
      pair_transfers(
          {line(1, 1, -700, 1), line(2, 1, -5000, 1), line(3, 2, 5000, 2), line(4, 2, 700, 3)}, 4),
      (Pairs{{1, 4}, {2, 3}}));
}

// The pairing as first written: every money-out line looks at every line of the input.
Pairs reference_pairs(const std::vector<TransferCandidate>& lines, std::int64_t days) {
  Pairs pairs;
  if (days < 0) return pairs;
  const auto distance = [](fin_core::Day a, fin_core::Day b) {
    const auto x = std::chrono::sys_days(a).time_since_epoch().count();
    const auto y = std::chrono::sys_days(b).time_since_epoch().count();
    return static_cast<std::uint64_t>(x >= y ? x - y : y - x);
  };
  std::vector<bool> taken(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TransferCandidate& out = lines[i];
    if (taken[i] || out.cents >= 0 || out.cents == std::numeric_limits<std::int64_t>::min()) {
      continue;
    }
    std::optional<std::size_t> best;
    std::uint64_t best_distance = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const TransferCandidate& in = lines[j];
      if (taken[j] || in.account_id == out.account_id || in.cents != -out.cents) continue;
      const std::uint64_t d = distance(out.day, in.day);
      if (d > static_cast<std::uint64_t>(days)) continue;
      if (!best || d < best_distance) {
        best = j;
        best_distance = d;
      }
    }
    if (!best) continue;
    taken[i] = true;
    taken[*best] = true;
    pairs.emplace_back(out.id, lines[*best].id);
  }
  return pairs;
}

// Seeded inputs crowded with equal amounts, accounts and days, in store order and shuffled, so
// that ties, taken partners and the window's edges come up often.
TEST(TransfersTest, SamePairsAsEveryLineAgainstEveryLine) {
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> sizes = {0, 1, 500, 5000, 12345, max};
  std::size_t paired = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::vector<TransferCandidate> lines;
    const std::size_t count = 1 + pick(60);
    for (std::size_t k = 0; k < count; ++k) {
      std::int64_t cents = sizes[pick(sizes.size())];
      if (pick(2) == 0) cents = cents == max ? min : -cents;
      lines.push_back(line(static_cast<std::int64_t>(k + 1), 1 + static_cast<std::int64_t>(pick(3)),
                           cents, 1 + static_cast<int>(pick(20))));
    }
    if (seed % 2 == 0) {
      std::ranges::sort(lines, [](const auto& a, const auto& b) {
        return a.day != b.day ? a.day < b.day : a.id < b.id;
      });
    }
    const std::int64_t days = static_cast<std::int64_t>(pick(8)) - 1;
    const Pairs expected = reference_pairs(lines, days);
    paired += expected.size();
    EXPECT_EQ(pair_transfers(lines, days), expected) << "seed " << seed;
  }
  EXPECT_GT(paired, 500u);
}

}  // namespace
}  // namespace fin_ledger::transfers
