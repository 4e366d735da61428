#include "fin_ingest/ssa.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "fin_ingest/bill.h"

namespace fin_ingest::ssa {
namespace {

using Kind = SsaError::Kind;
using fin_core::Cents;
constexpr std::nullopt_t none = std::nullopt;

SsaBenefitFacts facts(std::optional<Cents> at_62, std::optional<Cents> at_full,
                      std::optional<Cents> at_70, std::optional<std::uint32_t> age = none) {
  return {at_62, at_full, at_70, age};
}

TEST(SsaStatement, ReadsTheThreeAmounts) {
  const auto read = read_ssa_statement(
      "Your Social Security Statement\r\n"
      "Retirement benefits\r\n"
      "If you stop working and start receiving benefits at your full retirement age is 66 and "
      "10 months (2031), about $2,345 a month; later $9,999.00\r\n"
      "At age 62, your payment would be about\r\n"
      "\r\n"
      "$1,602.40 a month.\r\n"
      "If you wait until age 70, about $2,900.\r\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, facts(160'240, 234'500, 290'000, 66));
}

TEST(SsaStatement, Cases) {
  struct Case {
    std::string_view text;
    std::optional<SsaBenefitFacts> facts;
    Kind error = Kind::NotAStatement;
  };
  const Case cases[] = {
      {"Your benefit at age 62: $1,000.00 statement retirement", std::nullopt, Kind::NotAStatement},
      {"Social Security\nAt age 62 $1,000.00", std::nullopt, Kind::NotAStatement},
      {"Social Security Statement\nnothing here", std::nullopt, Kind::NoAmounts},
      // Two lines below the label still count; three do not.
      {"Social Security Statement\nat 62\n-\n$1,000.00", facts(100'000, none, none)},
      {"Social Security Statement\nat 62\n-\n-\n$1,000.00", std::nullopt, Kind::NoAmounts},
      // Only the amount at 70: not an error.
      {"social security retirement\nAge 70: $3,000", facts(none, none, 300'000)},
      // A year as the only number after the phrase gives no age.
      {"Social Security Statement\nFull retirement age (2031): $2,000.",
       facts(none, 200'000, none)},
      // The full-retirement line is only that while its amount is missing; a missed test
      // tries again on a later line.
      {"Social Security Statement\nFull retirement age 67 or at 62: $2,000\n"
       "at 62 $ 5\nx\ny\nat 62 $1,400.00\nfull retirement age 65 $1.00",
       facts(140'000, 200'000, none, 67)},
      // No amount near the full-retirement line: no age either.
      {"Social Security Statement\nfull retirement age 66\n\n\n\nat 70 $10.",
       facts(none, none, 1'000)},
  };
  for (const Case& c : cases) {
    const auto got = read_ssa_statement(c.text);
    if (c.facts) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.facts) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind, c.error) << c.text;
    }
  }
  EXPECT_EQ(SsaError{Kind::NotAStatement}.text(),
            "This doesn't look like a Social Security Statement.");
  EXPECT_EQ(SsaError{Kind::NoAmounts}.text(),
            "I couldn't find the monthly benefit amounts on this statement.");
}

TEST(SsaStatement, DollarAmountNear) {
  const auto lines = bill::split_lines("$ 12\n$2,345 and $9,000\n$1.602.40 $7.50...\nx");
  EXPECT_EQ(dollar_amount_near(lines, 0), 234'500);  // "$" and a space: no amount there
  EXPECT_EQ(dollar_amount_near(lines, 2), 750);      // trailing points dropped, "1.602.40" refused
  EXPECT_EQ(dollar_amount_near(lines, 3), std::nullopt);
  EXPECT_EQ(dollar_amount_near(lines, 9), std::nullopt);
}

}  // namespace
}  // namespace fin_ingest::ssa
