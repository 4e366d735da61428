/*
 * Checks the cents functions mostly through tables of input and expected result, each run by a
 * loop that prints the input on failure. The ends of the 64-bit range appear in the tables for
 * parsing, writing, rounding and allocating, where a plain negation or product could overflow. The
 * faults that end the process are checked apart, as death tests.
 */
#include "fin_core/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace fin_core::money {
namespace {

constexpr Cents kMax = std::numeric_limits<Cents>::max();
constexpr Cents kMin = std::numeric_limits<Cents>::min();

TEST(ParseCentsTest, Reads) {
  // Two minus marks cancel, so (-5) and --5 are positive; DR counts as such a mark and CR does
  // not. The lowest row is -kMax, since the sign is applied to a value of at most kMax.
  const std::pair<const char*, Cents> cases[] = {
      {"12", 1200},          {"12.5", 1250},       {"12.05", 1205},   {".5", 50},
      {"1,234.56", 123456},  {"  $1,234.56  ", 123456}, {"(42.00)", -4200}, {"-$5", -500},
      {"$-5", -500},         {"($5)", -500},       {"$ 5", 500},      {"(-5)", 500},
      {"--5", 500},          {"+3", 300},          {"5 CR", 500},     {"5cr", 500},
      {"5.00DR", -500},      {"5 dr", -500},       {"1,2,3", 12300},  {"0", 0},
      {"92233720368547758.07", kMax}, {"-92233720368547758.07", -kMax},
  };
  for (const auto& [text, cents] : cases) {
    const auto got = parse_cents(text);
    // error() may be called only when there is no value; the streamed message is evaluated only on
    // failure.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().text();
    EXPECT_EQ(*got, cents) << text;
  }
}

TEST(ParseCentsTest, Refuses) {
  using K = MoneyError::Kind;
  // The euro sign's literal is split because a hex escape takes in every hex digit after it, the 5
  // included. The OutOfRange rows stop at three different points: adding the cents, gathering the
  // whole digits, and multiplying by 100.
  const std::pair<const char*, K> cases[] = {
      {"", K::Empty},        {"   ", K::Empty},       {"5 Cr", K::Invalid},
      {"$", K::Invalid},     {"-", K::Invalid},       {".", K::Invalid},
      {"()", K::Invalid},    {"1.234", K::Invalid},   {"1.2.3", K::Invalid},
      {"\xE2\x82\xAC" "5", K::Invalid}, {"1 000", K::Invalid}, {"abc", K::Invalid},
      {"92233720368547758.08", K::OutOfRange},
      {"99999999999999999999", K::OutOfRange},
      {"92233720368547759", K::OutOfRange},
  };
  for (const auto& [text, kind] : cases) {
    const auto got = parse_cents(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().kind, kind) << text;
  }
}

TEST(ParseCentsTest, ErrorTextsKeepTheInputUntrimmed) {
  EXPECT_EQ(parse_cents(" abc ").error().text(), "invalid amount:  abc ");
  EXPECT_EQ(parse_cents(" ").error().text(), "empty amount");
  EXPECT_EQ(parse_cents("1e99").error().text(), "invalid amount: 1e99");
  EXPECT_EQ(parse_cents("99999999999999999999").error().text(), "amount out of range");
}

TEST(GroupDigitsTest, Writes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},         {999, "999"},         {1000, "1,000"},   {1234567, "1,234,567"},
      {-1000, "-1,000"}, {-999, "-999"},      {100000, "100,000"},
      {kMin, "-9,223,372,036,854,775,808"}, {kMax, "9,223,372,036,854,775,807"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(group_digits(n), text) << n;
}

TEST(FormatCentsTest, Writes) {
  const std::pair<Cents, const char*> cases[] = {
      {0, "$0.00"},          {5, "$0.05"},           {-1, "-$0.01"},
      {999, "$9.99"},        {-123456, "-$1,234.56"}, {100000000, "$1,000,000.00"},
      {123456789, "$1,234,567.89"}, {kMin, "-$92,233,720,368,547,758.08"},
      {kMax, "$92,233,720,368,547,758.07"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(format_cents(cents), text) << cents;
}

TEST(MulDivRoundTest, HalvesAwayFromZero) {
  struct Case {
    std::int64_t x, y, d, want;
  };
  // 10 * 3 / -4 is -7.5 and becomes -8. A zero product with a negative divisor takes the negating
  // path and still gives 0.
  const Case cases[] = {
      {5, 1, 2, 3},   {-5, 1, 2, -3}, {7, 1, 3, 2},   {1, 1, 3, 0},  {10, 3, -4, -8},
      {1, 1, 2, 1},   {-1, 1, 2, -1}, {0, 5, -3, 0},  {-10, -3, 4, 8},
      // The product overflows 64 bits; the quotient does not.
      {kMax, 10, 20, kMax / 2 + 1},  {kMin, 1, 1, kMin}, {kMin, -1, -1, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mul_div_round(c.x, c.y, c.d), c.want) << c.x << "*" << c.y << "/" << c.d;
  }
}

TEST(AllocateTest, PartsAddUpExactly) {
  struct Case {
    Cents total;
    std::vector<std::uint64_t> weights;
    std::vector<Cents> want;
  };
  // Equal remainders hand the spare cent to the earlier weight, so 1 over {1, 1} is {1, 0}. In the
  // last row the shares round down to kMax - 1 and 0, and the first has the larger remainder.
  const Case cases[] = {
      {100, {1, 1, 1}, {34, 33, 33}},
      {-100, {1, 1, 1}, {-34, -33, -33}},
      {10, {1, 0, 1}, {5, 0, 5}},
      {5, {2, 1}, {3, 2}},
      {1, {1, 1}, {1, 0}},
      {0, {3, 4}, {0, 0}},
      {kMin, {1}, {kMin}},
      {kMin, {1, 1}, {kMin / 2, kMin / 2}},
      {kMax, {std::numeric_limits<std::uint64_t>::max(), 1},
       {kMax, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(allocate(c.total, c.weights), c.want) << c.total;
}

TEST(MoneyDeathTest, ProgrammingFaultsEndTheProcess) {
  // The threadsafe style starts the test binary anew for each death test instead of carrying on in
  // a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)mul_div_round(1, 1, 0), "zero denominator");
  const std::vector<std::uint64_t> zeros = {0, 0};
  EXPECT_DEATH((void)allocate(100, zeros), "weights must not all be zero");
  EXPECT_DEATH((void)allocate(100, {}), "weights must not all be zero");
}

}  // namespace
}  // namespace fin_core::money
