/*
 * Checks the contribution limits on plans of one person and one income piece. Payroll tax is
 * recomputed here from the built-in rates, so new rates need no edit, while the ceilings and
 * catch-up amounts are written out and must change together with the code.
 */
#include "fin_plan/tax/self_employed.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using namespace std::chrono;

// The month and day are arbitrary, since the limits read only the birth year: born 1976 means age
// 50 in this 2026 plan.
PlanInput with_piece(int born, IncomePiece piece) {
  PlanInput in;
  in.start_year = 2026;
  in.people = {{"p0", "P", fin_core::Day{year{born}, month{3}, day{1}}, false}};
  in.income = {std::move(piece)};
  return in;
}

IncomePiece consulting(Cents amount = 10'000'000) {
  IncomePiece piece;
  piece.label = "Consulting";
  piece.amount_cents = amount;
  piece.contribution_cents = 500'000;
  piece.first_year = 2020;
  piece.last_year = 2030;
  piece.self_employed = true;
  return piece;
}

TEST(SelfEmployedLimits, FiguresFromTheFederalPayrollRates) {
  const auto lines = self_employed_limits(with_piece(1981, consulting()));
  ASSERT_EQ(lines.size(), 1U);
  const tax::Fica fica = tax::FederalTaxYear::built_in().fica;
  // 100,000 dollars: base 92,350, below the wage base.
  const Cents base = 9'235'000;
  // The two taxes are rounded separately before the sum is halved, in the same order as the code;
  // rounding once at the end could differ by a cent.
  const Cents half = tax::round_cents(
      static_cast<double>(tax::round_cents(base * 2.0 * fica.medicare_rate) +
                          tax::round_cents(base * 2.0 * fica.ss_rate)) *
      0.5);
  const Cents net = 10'000'000 - half;
  const Cents employer = tax::round_cents(net * 0.2);
  EXPECT_EQ(lines[0].label, "Consulting");
  EXPECT_EQ(lines[0].net_earnings_cents, 10'000'000);
  EXPECT_EQ(lines[0].saving_cents, 500'000);
  EXPECT_EQ(lines[0].sep_ira_cents, employer);
  // Born in 1981 means 45, so no catch-up. The employer part is at most 20,000 dollars, which
  // keeps the sum at or below 44,500, under the 72,000 ceiling left out here.
  EXPECT_EQ(lines[0].solo401k_cents, std::min(net, employer + 2'450'000));
}

TEST(SelfEmployedLimits, CatchUpByAge) {
  // A large income, so the 7,200,000 ceiling plus the catch-up is the binding limit.
  struct Case {
    int age;
    Cents catch_up;
  } cases[] = {{49, 0}, {50, 800'000}, {55, 800'000}, {60, 1'125'000},
               {61, 1'125'000}, {63, 1'125'000}, {64, 800'000}};
  for (const Case& c : cases) {
    const auto lines = self_employed_limits(with_piece(2026 - c.age, consulting(100'000'000)));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].solo401k_cents, 7'200'000 + c.catch_up) << c.age;
    EXPECT_EQ(lines[0].sep_ira_cents, 7'200'000) << c.age;
  }
  // A person index outside the people counts as 40: no catch-up.
  IncomePiece stray = consulting(100'000'000);
  stray.person = 3;
  // Born in 1960 means 66, so falling back to the first person would add 800,000 and fail here.
  EXPECT_EQ(self_employed_limits(with_piece(1960, stray))[0].solo401k_cents, 7'200'000);
}

TEST(SelfEmployedLimits, OnlySelfEmployedPiecesOfTheStartYear) {
  IncomePiece ended = consulting();
  ended.last_year = 2025;
  IncomePiece later = consulting();
  later.first_year = 2027;
  IncomePiece wages = consulting();
  wages.self_employed = false;
  for (const IncomePiece& piece : {ended, later, wages}) {
    EXPECT_TRUE(self_employed_limits(with_piece(1970, piece)).empty());
  }
  // A loss: nothing to save from, no payroll tax.
  const auto loss = self_employed_limits(with_piece(1970, consulting(-5'000'000)));
  ASSERT_EQ(loss.size(), 1U);
  // At 56 a catch-up of 800,000 applies, yet the limit is 0 because net earnings cap it.
  EXPECT_EQ(loss[0].solo401k_cents, 0);
  EXPECT_EQ(loss[0].sep_ira_cents, 0);
  EXPECT_EQ(loss[0].net_earnings_cents, -5'000'000);
}

}  // namespace
}  // namespace fin_plan
