#include "fin_ledger/transfers.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace fin_ledger::transfers
