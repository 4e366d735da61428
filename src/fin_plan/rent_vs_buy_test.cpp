/*
 * Pins the rent-versus-buy results to figures that can be worked out by hand. The payment, refusal
 * and break-even tests go through the basis-point entry point, so they cover its rate checks and
 * conversion as well. The others call the net worth simulation directly, with most rates at zero
 * so that one effect shows at a time. Nothing is shared between tests except the two input
 * builders, which return fresh values.
 */
#include "fin_plan/rent_vs_buy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fin_plan {
namespace {

// A request that passes every check, so a test can change one field and know what caused the
// outcome. The loan is 40,000,000 - 8,000,000 = 32,000,000 cents.
Request house() {
  return {.price_cents = 40000000,
          .down_payment_cents = 8000000,
          .mortgage_rate_bp = 650,
          .mortgage_years = 30,
          .carrying_bp = 120,
          .upkeep_bp = 100,
          .appreciation_bp = 300,
          .selling_cost_bp = 600,
          .monthly_rent_cents = 250000,
          .rent_growth_bp = 300,
          .invest_return_bp = 500,
          .years = 10};
}

// At rate zero the payment is 32,000,000 / 360 = 88,888.9, rounded to 88,889. The -10% case
// expects the same figure, and with the full price paid down nothing is left to repay.
TEST(RentVsBuy, MonthlyPayment) {
  Request zero_rate = house();
  zero_rate.mortgage_rate_bp = 0;
  Request negative_rate = house();
  negative_rate.mortgage_rate_bp = -1000;
  Request all_down = house();
  all_down.down_payment_cents = all_down.price_cents;
  const struct {
    const char* what;
    Request q;
    Cents payment;
  } cases[] = {
      {"6.5% over 30 years", house(), 202262},
      {"rate 0: the loan spread evenly", zero_rate, 88889},
      {"a negative rate counts as 0", negative_rate, 88889},
      {"no loan", all_down, 0},
  };
  for (const auto& c : cases) {
    const auto got = rent_vs_buy(c.q);
    // The streamed error is evaluated only when the assertion fails, which is the only time the
    // result holds one.
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->monthly_payment_cents, c.payment) << c.what;
    EXPECT_EQ(got->years, 10) << c.what;
    EXPECT_EQ(got->buy_advantage_cents, got->buy_net_worth_cents - got->rent_net_worth_cents)
        << c.what;
  }
}

TEST(RentVsBuy, Refusals) {
  const std::string rates = "Rates should be between -10% and 30%.";
  const std::string years = "Use 1 to 50 years to compare and a 1 to 40 year mortgage.";
  const std::string down = "The down payment must be between zero and the price.";
  const std::string price = "Enter a price and a rent above zero.";
  std::vector<std::pair<Request, std::string>> cases;
  // Applies one change to a fresh copy of the valid request, so no case inherits a bad field from
  // the case before.
  const auto with = [&](auto change, const std::string& message) {
    Request q = house();
    change(q);
    cases.emplace_back(q, message);
  };
  // Each rate out of range, checked before the price.
  std::int64_t Request::*const rate_fields[] = {
      &Request::mortgage_rate_bp, &Request::carrying_bp,     &Request::upkeep_bp,
      &Request::appreciation_bp,  &Request::selling_cost_bp, &Request::rent_growth_bp,
      &Request::invest_return_bp};
  for (auto field : rate_fields) {
    with(
        [&](Request& q) {
          // One basis point above the limit. The zero price in the same request would bring its
          // own message, so getting the rate message proves which check runs first.
          q.*field = 3001;
          q.price_cents = 0;
        },
        rates);
    with([&](Request& q) { q.*field = -1001; }, rates);
  }
  // This case and the next two each break two rules at once, to fix the order: price and rent,
  // then down payment, then years.
  with(
      [](Request& q) {
        q.price_cents = 0;
        q.down_payment_cents = -1;
      },
      price);
  with(
      [](Request& q) {
        q.monthly_rent_cents = 0;
        q.years = 0;
      },
      price);
  with(
      [](Request& q) {
        q.down_payment_cents = -1;
        q.years = 0;
      },
      down);
  // One cent over the price is refused; a down payment equal to the price is valid and is used in
  // the payment test.
  with([](Request& q) { q.down_payment_cents = q.price_cents + 1; }, down);
  with([](Request& q) { q.years = 0; }, years);
  with([](Request& q) { q.years = 51; }, years);
  with([](Request& q) { q.mortgage_years = 41; }, years);
  with([](Request& q) { q.mortgage_years = 0; }, years);
  for (const auto& [q, message] : cases) {
    const auto got = rent_vs_buy(q);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error(), message);
  }
  // The edges of every range are accepted.
  Request edges = house();
  edges.mortgage_rate_bp = 3000;
  edges.carrying_bp = -1000;
  edges.years = 50;
  edges.mortgage_years = 40;
  edges.down_payment_cents = 0;
  EXPECT_TRUE(rent_vs_buy(edges));
  // The same request now moves to the lower end of both year ranges, while the rates stay at their
  // limits.
  edges.years = 1;
  edges.mortgage_years = 1;
  EXPECT_TRUE(rent_vs_buy(edges));
}

// With no interest the payment is 12,000,000 / 120 = 100,000 a month. The years field stays zero
// because the simulation takes its horizon as a separate argument.
RentBuyInput plain() {
  return {.price_cents = 12000000,
          .down_payment_cents = 0,
          .mortgage_rate = 0,
          .mortgage_years = 10,
          .monthly_rent_cents = 150000};
}

// After 4 years 48 payments are made and 7,200,000 is still owed, so the buyer has 12,000,000 -
// 7,200,000 + 2,400,000 = 7,200,000. At exactly 10 years the balance must already be zero, and by
// year 12 the payment must have dropped out of the monthly costs.
TEST(RentVsBuy, RemainingLoanOnlyInsideTheTerm) {
  // 100,000 a month against 150,000 of rent: the owner invests 50,000 a month, and 150,000 once
  // the mortgage is paid.
  const struct {
    std::int32_t years;
    double buy;
  } cases[] = {
      {4, 12000000.0 - 7200000 + 48 * 50000},
      {10, 12000000.0 + 120 * 50000},
      {12, 12000000.0 + 120 * 50000 + 24 * 150000},
  };
  for (const auto& c : cases) {
    const auto [buy, rent] = rent_buy_net_worth(plain(), c.years);
    EXPECT_DOUBLE_EQ(buy, c.buy) << c.years;
    // Owning never costs more than the rent here and there is no down payment, so the renter only
    // ever adds zeros and the exact comparison holds.
    EXPECT_EQ(rent, 0.0) << c.years;
  }
}

TEST(RentVsBuy, YearlyStepsAndMonthlyGrowth) {
  // Rent steps up once a year: 12 × 100,000 then 12 × 110,000 go to the owner's savings.
  RentBuyInput rising{.price_cents = 1,
                      .down_payment_cents = 1,
                      .mortgage_years = 1,
                      .monthly_rent_cents = 100000,
                      .rent_growth = 0.10};
  // The one-cent home is paid in full, so it adds 1 to the result and no monthly cost.
  EXPECT_DOUBLE_EQ(rent_buy_net_worth(rising, 2).first, 1 + 12 * 100000.0 + 12 * 110000.0);

  // Carrying costs follow the home's value, also once a year.
  RentBuyInput carrying{.price_cents = 12000000,
                        .down_payment_cents = 12000000,
                        .mortgage_years = 1,
                        .carrying = 0.01,
                        .appreciation = 0.10,
                        .monthly_rent_cents = 1};
  const auto [buy, rent] = rent_buy_net_worth(carrying, 2);
  // One percent of 12,000,000 over twelve months is 10,000, less 1 of rent; after 10% appreciation
  // it is 11,000 less 1.
  EXPECT_NEAR(rent, 12000000 + 12 * 9999.0 + 12 * 10999.0, 1e-6);
  // The owner pays more than the rent in every month, so no savings are added to the home's value.
  EXPECT_NEAR(buy, 12000000 * 1.21, 1e-6);

  // The renter's savings compound monthly to the yearly return.
  RentBuyInput invested = carrying;
  // Without carrying costs the renter has nothing to deposit, which leaves the growth of the down
  // payment alone.
  invested.carrying = 0;
  invested.appreciation = 0;
  invested.invest_return = 0.12;
  EXPECT_NEAR(rent_buy_net_worth(invested, 1).second, 12000000 * 1.12, 1e-4);
}

TEST(RentVsBuy, BreakEven) {
  // No loan, no costs, 5% to sell: the owner saves 120,000 a year of rent and needs 500,000.
  const auto paid_home = [](std::int32_t years) {
    return Request{.price_cents = 10000000,
                   .down_payment_cents = 10000000,
                   .mortgage_years = 30,
                   .selling_cost_bp = 500,
                   .monthly_rent_cents = 10000,
                   .years = years};
  };
  const struct {
    std::int32_t years;
    std::optional<std::int32_t> break_even;
  } cases[] = {{4, std::nullopt}, {5, 5}, {6, 5}, {1, std::nullopt}};
  // Four years save 480,000, short of the 500,000 selling cost; five save 600,000. A horizon of 5
  // finds the answer in the check of the final year, a horizon of 6 in the loop before it, and a
  // horizon of 1 skips the loop.
  for (const auto& c : cases) {
    const auto got = rent_vs_buy(paid_home(c.years));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->break_even_year, c.break_even) << c.years;
  }
  const auto five = rent_vs_buy(paid_home(5));
  // The buyer has 10,000,000 less 5% plus 600,000 of saved rent; the renter keeps the 10,000,000
  // at no return.
  EXPECT_EQ(*five, (RentVsBuy{.years = 5,
                              .buy_net_worth_cents = 10100000,
                              .rent_net_worth_cents = 10000000,
                              .buy_advantage_cents = 100000,
                              .monthly_payment_cents = 0,
                              .break_even_year = 5}));
}

}  // namespace
}  // namespace fin_plan
