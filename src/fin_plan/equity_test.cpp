/*
 * Runs rsu_vest and espp_purchase over tables of inputs. Accepted rows compare the whole result
 * struct, so a change in any field shows up. Refused rows compare the exact message, and several
 * break more than one rule at once to pin down which check comes first.
 */
#include "fin_plan/equity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace fin_plan::equity {
namespace {

TEST(Equity, RsuVest) {
  const struct {
    std::uint64_t shares;
    Cents price;
    double federal, other;
    // In field order: value, withheld, shares sold, shares kept, cash back. In the first row 32%
    // of 500,000 is 160,000, exactly 32 shares at 5,000, so no cash comes back.
    RsuVest want;
  } cases[] = {
      {100, 5'000, 0.22, 0.10, {500'000, 160'000, 32, 68, 0}},
      {100, 5'000, 0.0, 0.0, {500'000, 0, 0, 100, 0}},
      // 832.5 cents withheld rounds to 833; three shares cover it and bring 166 back.
      {10, 333, 0.25, 0.0, {3'330, 833, 3, 7, 166}},
      // More shares than the price can hold in cents: the value saturates, never wraps.
      {std::numeric_limits<std::uint64_t>::max(),
       2,
       0.0,
       0.0,
       {std::numeric_limits<Cents>::max(), 0, 0, std::numeric_limits<std::uint64_t>::max(), 0}},
  };
  for (const auto& c : cases) {
    const auto got = rsu_vest(c.shares, c.price, c.federal, c.other);
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.shares << " at " << c.price;
  }

  // The sum of the two rates is what counts: 0.9 and 0.1 are each valid but reach 1, which is
  // already refused.
  const struct {
    Cents price;
    double federal, other;
    const char* error;
  } refused[] = {
      {0, 1.0, 0.0, "The share price must be more than zero."},  // the price is checked first
      {5'000, 0.9, 0.1, "Tax rates must add up to between 0% and 100%."},
      {5'000, -0.1, 0.0, "Tax rates must add up to between 0% and 100%."},
      {5'000, std::numeric_limits<double>::quiet_NaN(), 0.0,
       "Tax rates must add up to between 0% and 100%."},
  };
  for (const auto& c : refused)
    EXPECT_EQ(rsu_vest(10, c.price, c.federal, c.other).error(), c.error);
}

TEST(Equity, EsppPurchase) {
  const struct {
    Cents contributions, offering, purchase;
    double discount;
    bool look_back;
    // In field order: discounted price, shares, leftover, gain. In the third row 10% off 1,200 is
    // 1,080; nine shares cost 9,720, leave 280 and are worth 10,800, a gain of 1,080.
    EsppPurchase want;
  } cases[] = {
      {10'000, 1'000, 1'200, 0.15, true, {850, 11, 650, 3'850}},    // the lower offering price
      {10'000, 1'000, 1'200, 0.15, false, {1'020, 9, 820, 1'620}},  // no look-back
      {10'000, 1'500, 1'200, 0.10, true, {1'080, 9, 280, 1'080}},   // offering above: purchase
      {500, 1'000, 1'200, 0.15, true, {850, 0, 500, 0}},            // less than one share
  };
  for (const auto& c : cases) {
    const auto got =
        espp_purchase(c.contributions, c.offering, c.purchase, c.discount, c.look_back);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.contributions << " " << c.discount;
  }

  // The first row breaks all three rules and reports the discount; the third has a valid discount
  // and reports the price. Contributions are therefore checked last.
  const struct {
    Cents contributions, offering, purchase;
    double discount;
    const char* error;
  } refused[] = {
      {-1, 0, 1'200, 0.1501, "The ESPP discount can be at most 15%."},
      {100, 1'000, 1'200, -0.01, "The ESPP discount can be at most 15%."},
      {-1, 0, 1'200, 0.15, "Share prices must be more than zero."},
      {100, 1'000, 0, 0.15, "Share prices must be more than zero."},
      {-1, 1'000, 1'200, 0.15, "Contributions can't be negative."},
  };
  for (const auto& c : refused)
    EXPECT_EQ(espp_purchase(c.contributions, c.offering, c.purchase, c.discount, true).error(),
              c.error);
}

}  // namespace
}  // namespace fin_plan::equity
