/*
 * Runs the month-by-month loan projection on small loans and compares its yearly rows and totals
 * with figures worked out by hand. A helper builds a loan with default options, each test changes
 * the few fields it is about, and a constant income source stands in for the household while
 * recording which years were requested. The cases cover payment sizes per plan, payoff, interest
 * before repayment, the move to rap, forgiveness and the edges of the year range. Amounts are
 * whole cents, so 3,000,000 is a loan of 30,000 dollars.
 */
#include "fin_plan/student_loan.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace fin_plan {
namespace {

using enum RepaymentPlan;

// The same income every year; records which years were asked for.
class FixedIncome : public LoanIncomeSource {
 public:
  explicit FixedIncome(LoanIncome income = {}) : income_(income) {}
  LoanIncome income(std::int32_t year) const override {
    asked.push_back(year);
    return income_;
  }
  // Mutable because the interface declares income() const, yet each call has to be recorded.
  mutable std::vector<std::int32_t> asked;

 private:
  LoanIncome income_;
};

// Leaves the stated payment and the term unset, so standard and private loans fall back to 120
// months, extended to 300, and tiered_standard picks its term from the balance.
StudentLoanInput loan(RepaymentPlan plan, Cents balance, double rate = 0.06) {
  StudentLoanInput in;
  in.plan = plan;
  in.balance_cents = balance;
  in.rate = rate;
  return in;
}

// For one person the guideline is 1,028,000 + 568,000 = 1,596,000, and 150% of it is 2,394,000.
// That leaves 4,404,000 for icr and 3,606,000 for ibr and paye. Ten percent of the latter over 12
// months is the 30,050 used in several tests.
constexpr LoanIncome kSixtyThousand{6000000, 1, 0};

// A balance of zero or less closes the loan in the constructor, so every row returns before the
// income source is asked and keeps only its year and plan.
TEST(StudentLoan, NoBalanceGivesRowsOfZeros) {
  for (const Cents balance : {Cents{0}, Cents{-500}}) {
    const FixedIncome income(kSixtyThousand);
    const LoanSchedule s = student_loan_projection(loan(ibr, balance), 2026, 2028, income);
    ASSERT_EQ(s.years.size(), 3u);
    for (const LoanYear& row : s.years) {
      EXPECT_EQ(row, (LoanYear{.year = row.year, .plan = ibr}));
    }
    EXPECT_EQ(s.years[2].year, 2028);
    EXPECT_EQ(s.first_monthly_cents, 0);
    EXPECT_EQ(s.total_paid_cents, 0);
    EXPECT_FALSE(s.paid_off_year || s.forgiven_year || s.forgiven_by);
    EXPECT_TRUE(income.asked.empty());
  }
}

TEST(StudentLoan, FixedPayments) {
  StudentLoanInput zero_stated = loan(standard, 3000000);
  zero_stated.payment_cents = 0;
  StudentLoanInput stated = loan(private_loan, 3000000);
  // At 6% this clears the loan with the 72nd payment, the last month of the sixth year.
  stated.payment_cents = 50000;
  StudentLoanInput stated_ignored = loan(extended, 3000000);
  stated_ignored.payment_cents = 50000;
  StudentLoanInput term_given = loan(tiered_standard, 3000000);
  term_given.months_left = 120;
  StudentLoanInput due_now = loan(standard, 3000000);
  // Zero months left makes the payment the whole balance. The first month's 3,000,000 covers
  // 15,000 of interest first, so 15,000 of principal remains and the second month clears it, still
  // within the first year.
  due_now.months_left = 0;
  const struct {
    const char* what;
    StudentLoanInput in;
    Cents monthly;
    int paid_off_in_year;  // 1 = the first year of the range
  } cases[] = {
      {"standard", loan(standard, 3000000), 33306, 10},
      {"stated 0 ignored", zero_stated, 33306, 10},
      {"private with a stated payment", stated, 50000, 6},
      {"extended", loan(extended, 3000000), 19329, 25},
      {"only standard and private take the stated payment", stated_ignored, 19329, 25},
      {"tiered by balance: 180 months", loan(tiered_standard, 3000000), 25316, 15},
      {"tiered with its term given", term_given, 33306, 10},
      {"no months left: all at once", due_now, 3000000, 1},
      {"rate 0", loan(standard, 1200000, 0), 10000, 10},
      {"negative rate counts as 0", loan(standard, 1200000, -0.05), 10000, 10},
  };
  // The range runs to 2060 so that even the 300-month loan, which ends in 2050, is paid off inside
  // it.
  for (const auto& c : cases) {
    const LoanSchedule s = student_loan_projection(c.in, 2026, 2060, FixedIncome());
    EXPECT_EQ(s.first_monthly_cents, c.monthly) << c.what;
    EXPECT_EQ(s.years[0].monthly_cents, c.monthly) << c.what;
    ASSERT_TRUE(s.paid_off_year) << c.what;
    EXPECT_EQ(*s.paid_off_year, 2025 + c.paid_off_in_year) << c.what;
    EXPECT_FALSE(s.forgiven_year) << c.what;
  }
}

TEST(StudentLoan, StandardLoanPaidOffRowAndAfter) {
  const LoanSchedule s =
      student_loan_projection(loan(standard, 3000000), 2026, 2037, FixedIncome());
  ASSERT_EQ(s.years.size(), 12u);
  // Ten years of 120 payments; the last payment only clears what is left.
  const LoanYear& last = s.years[9];
  EXPECT_EQ(last.end_balance_cents, 0);
  // The row reports the plan's payment, not the smaller amount that the last month may actually
  // take.
  EXPECT_EQ(last.monthly_cents, 33306);
  // The payment is about 33,306.15 before rounding. Each month is rounded before it is added, so
  // the year is exactly twelve times 33,306, not the 399,674 that rounding the yearly sum would
  // give.
  EXPECT_EQ(s.years[0].paid_cents, 12 * 33306);
  // After a year: 3,000,000 × g^12 less the twelve payments grown at g.
  EXPECT_EQ(s.years[0].end_balance_cents, 2774183);
  // The last payment is whatever is still owed and may round differently from the others, hence
  // the tolerance of one cent.
  EXPECT_NEAR(static_cast<double>(s.total_paid_cents), 120 * 33306, 1);
  EXPECT_EQ(s.paid_off_year, 2035);
  for (const LoanYear& row : {s.years[10], s.years[11]}) {
    EXPECT_EQ(row, (LoanYear{.year = row.year, .plan = standard}));
  }
}

TEST(StudentLoan, ExtraRaisesPaymentsButNotTheMonthly) {
  StudentLoanInput in = loan(standard, 3000000);
  in.extra_cents = 10000;
  const LoanSchedule s = student_loan_projection(in, 2026, 2040, FixedIncome());
  EXPECT_EQ(s.first_monthly_cents, 33306);
  EXPECT_EQ(s.years[0].monthly_cents, 33306);
  EXPECT_EQ(s.years[0].paid_cents, 12 * 43306);
  ASSERT_TRUE(s.paid_off_year);
  EXPECT_EQ(*s.paid_off_year, 2033);  // month 86
  // Month 86 is the second month of the eighth year, so this row holds only two payments, yet it
  // still shows the plan's payment without the extra.
  EXPECT_EQ(s.years[7].monthly_cents, 33306);
}

// The rap share takes its percentage from (income - 1) / 1,000,000, at most 10: 2,000,000 is still
// at 1% and gives 1,666, while 6,000,000 is at 5% and gives 25,000. Each dependant then takes off
// 5,000, and the result never drops below 1,000.
TEST(StudentLoan, IncomeDrivenPayments) {
  const LoanIncome two_dependents{6000000, 3, 2};
  const struct {
    RepaymentPlan plan;
    LoanIncome income;
    Cents monthly;
  } cases[] = {
      {icr, kSixtyThousand, 73400},
      {ibr, kSixtyThousand, 30050},
      {paye, kSixtyThousand, 30050},
      {ibr_old, kSixtyThousand, 45075},
      {rap, kSixtyThousand, 25000},
      {rap, {6000000, 1, 2}, 15000},
      {ibr, {6000000, 0, 0}, 30050},  // family size 0 counts as 1
      {ibr, {1000000, 1, 0}, 0},      // below 150% of the guideline
      {rap, {900000, 1, 0}, 1000},
      {rap, {1000001, 1, 0}, 1000},  // 833 before the floor
      {rap, {15000000, 1, 0}, 125000},
      {rap,
       {std::numeric_limits<Cents>::max(), 1, 0},
       static_cast<Cents>(static_cast<double>(std::numeric_limits<Cents>::max() / 120))},
      {rap, {2000000, 1, 0}, 1666},  // still the 1% band
      {rap, {2500000, 1, 1}, 1000},  // 4,166 less 5,000 for the dependant
      {icr, two_dependents, 54467},  // 20% of 6,000,000 less the guideline of 3
  };
  // A balance of 20,000,000 has a ten-year payment of about 222,041, high enough not to cap any
  // ibr or paye case here. The first payment is noted before it is limited to what is owed, so the
  // largest income shows its full figure.
  for (const auto& c : cases) {
    const LoanSchedule s =
        student_loan_projection(loan(c.plan, 20000000), 2026, 2026, FixedIncome(c.income));
    EXPECT_EQ(s.first_monthly_cents, c.monthly)
        << repayment_plan_name(c.plan) << " " << c.income.agi_cents;
  }
}

TEST(StudentLoan, StandardPaymentCapsIbrButNotIcr) {
  // The ten-year payment on 1,000,000 cents at 6% is 11,102.05.
  for (const RepaymentPlan plan : {ibr, ibr_old, paye}) {
    const LoanSchedule s =
        student_loan_projection(loan(plan, 1000000), 2026, 2026, FixedIncome(kSixtyThousand));
    EXPECT_EQ(s.first_monthly_cents, 11102) << repayment_plan_name(plan);
  }
  // The icr payment is not limited by the ten-year payment, so the income formula stands even
  // though it is more than six times as high.
  const LoanSchedule icr_loan =
      student_loan_projection(loan(icr, 1000000), 2026, 2026, FixedIncome(kSixtyThousand));
  EXPECT_EQ(icr_loan.first_monthly_cents, 73400);
}

TEST(StudentLoan, InterestOnlyYearsThenCapitalised) {
  StudentLoanInput in = loan(standard, 1000000);
  in.repay_from = 2029;
  const FixedIncome income;
  const LoanSchedule s = student_loan_projection(in, 2026, 2045, income);
  // Interest before repayment is charged on principal alone, 5,000 a month, so the balance grows
  // by the same 60,000 each year instead of compounding.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s.years[k].interest_cents, 60000);
    EXPECT_EQ(s.years[k].end_balance_cents, 1000000 + 60000 * (k + 1));
    EXPECT_EQ(s.years[k].paid_cents, 0);
    EXPECT_EQ(s.years[k].monthly_cents, 0);
  }
  // Sized on 1,180,000 cents: the accrued interest joined the principal.
  EXPECT_EQ(s.first_monthly_cents, 13100);
  EXPECT_EQ(s.years[3].monthly_cents, 13100);
  EXPECT_EQ(s.paid_off_year, 2038);
  // Asked once a year, in order, while the loan is open (the interest-only years included).
  std::vector<std::int32_t> open_years;
  // The 120 payments run from January 2029 to December 2038. The rows for 2039 to 2045 belong to a
  // closed loan and must not request income.
  for (std::int32_t y = 2026; y <= 2038; ++y) open_years.push_back(y);
  EXPECT_EQ(income.asked, open_years);
}

TEST(StudentLoan, PayeAndIcrMoveToRapFromJuly2028) {
  for (const RepaymentPlan plan : {paye, icr}) {
    const LoanSchedule s =
        student_loan_projection(loan(plan, 20000000), 2027, 2030, FixedIncome(kSixtyThousand));
    const Cents before = plan == paye ? 30050 : 73400;
    EXPECT_EQ(s.years[0].plan, plan);
    EXPECT_EQ(s.years[0].monthly_cents, before);
    EXPECT_EQ(s.years[1].plan, rap);
    // The plan changes before July's payment is worked out, so July already pays the rap amount:
    // six months of each, 330,300 in total for paye.
    EXPECT_EQ(s.years[1].paid_cents, 6 * before + 6 * 25000);
    // A row takes its monthly figure and its plan from the last month simulated, so the year of
    // the move shows only the new plan.
    EXPECT_EQ(s.years[1].monthly_cents, 25000);
    EXPECT_EQ(s.years[2].plan, rap);
    EXPECT_EQ(s.years[3].plan, rap);
  }
}

TEST(StudentLoan, Forgiveness) {
  StudentLoanInput pslf_ibr = loan(ibr, 20000000);
  pslf_ibr.pslf = true;
  pslf_ibr.pslf_done = 118;
  StudentLoanInput pslf_graduated = loan(graduated, 20000000);
  pslf_graduated.pslf = true;
  // The count is compared with 120 after each payment, whatever the plan, so a loan that starts at
  // 120 is forgiven after its first month even though graduated months add nothing.
  pslf_graduated.pslf_done = 120;
  StudentLoanInput pslf_graduated_119 = pslf_graduated;
  pslf_graduated_119.pslf_done = 119;  // graduated months do not count
  StudentLoanInput idr_ibr = loan(ibr, 20000000);
  idr_ibr.idr_done = 239;
  StudentLoanInput idr_rap = loan(rap, 20000000);
  // The next payment is the 360th. Interest of 100,000 meets a payment of 25,000; the other 75,000
  // is waived and 5,000 of principal is matched, so 19,995,000 is forgiven.
  idr_rap.idr_done = 359;
  const struct {
    const char* what;
    StudentLoanInput in;
    const char* by;  // nullptr: not forgiven in the first year
    Cents paid;      // in the year, up to the forgiveness
  } cases[] = {
      {"pslf 118 on ibr", pslf_ibr, "pslf", 2 * 30050},
      {"pslf 120 on graduated", pslf_graduated, "pslf", -1},
      {"pslf 119 on graduated", pslf_graduated_119, nullptr, -1},
      {"idr 239 on ibr", idr_ibr, "idr", 30050},
      {"idr 359 on rap", idr_rap, "idr", 25000},
  };
  for (const auto& c : cases) {
    const LoanSchedule s = student_loan_projection(c.in, 2026, 2027, FixedIncome(kSixtyThousand));
    const LoanYear& row = s.years[0];
    if (!c.by) {
      EXPECT_FALSE(s.forgiven_year) << c.what;
      EXPECT_EQ(row.forgiven_cents, 0) << c.what;
      continue;
    }
    EXPECT_EQ(s.forgiven_year, 2026) << c.what;
    EXPECT_EQ(s.forgiven_by, c.by) << c.what;
    EXPECT_FALSE(s.paid_off_year) << c.what;
    // A negative paid figure marks a case whose payment is not compared.
    if (c.paid >= 0) {
      EXPECT_EQ(row.paid_cents, c.paid) << c.what;
    }
    // The balance after the year's payments and interest, forgiven at once.
    EXPECT_EQ(row.forgiven_cents, 20000000 + row.interest_cents - row.paid_cents - row.help_cents)
        << c.what;
    EXPECT_EQ(row.end_balance_cents, 0) << c.what;
    EXPECT_EQ(s.forgiven_cents, row.forgiven_cents) << c.what;
    // Only forgiveness under an income-driven plan is reported as taxable; the public-service kind
    // leaves both taxable figures at 0.
    const Cents taxable = std::string_view(c.by) == "idr" ? row.forgiven_cents : 0;
    EXPECT_EQ(row.taxable_forgiven_cents, taxable) << c.what;
    EXPECT_EQ(s.taxable_forgiven_cents, taxable) << c.what;
    EXPECT_EQ(s.years[1], (LoanYear{.year = 2027, .plan = c.in.plan})) << c.what;
  }
}

TEST(StudentLoan, PublicServiceEndedBeforeTheRange) {
  StudentLoanInput in = loan(ibr, 20000000);
  in.pslf = true;
  in.pslf_done = 118;
  // Months after this year add nothing, so the count stays at 118. The 60 payments made also fall
  // short of ibr's 240, and 30,050 a month does not cover the 100,000 of interest, so the loan
  // stays open.
  in.pslf_until = 2025;
  const LoanSchedule s = student_loan_projection(in, 2026, 2030, FixedIncome(kSixtyThousand));
  EXPECT_FALSE(s.forgiven_year);
  EXPECT_FALSE(s.paid_off_year);
}

TEST(StudentLoan, RapPaymentBelowInterestIsHelped) {
  // 10,000,000 cents at 6% accrue 50,000 a month; the 1,000-cent payment covers a fiftieth.
  const LoanSchedule s =
      student_loan_projection(loan(rap, 10000000), 2026, 2026, FixedIncome({900000, 1, 0}));
  // The principal match is limited by the amount paid, so a payment of 1,000 earns 1,000 and not
  // the full 5,000.
  const LoanYear& row = s.years[0];
  EXPECT_EQ(row.monthly_cents, 1000);
  EXPECT_EQ(row.paid_cents, 12000);
  // Each month the unpaid interest is waived and the 1,000 paid is matched on principal.
  EXPECT_EQ(row.end_balance_cents, 10000000 - 12000);
  // The waived shortfall and the matched 1,000 make up each month's interest.
  EXPECT_EQ(row.help_cents, row.interest_cents);
  EXPECT_LT(row.end_balance_cents, 10000000);
}

TEST(StudentLoan, GraduatedRisesEveryTwoYearsAndEndsInTenYears) {
  const LoanSchedule s =
      student_loan_projection(loan(graduated, 1000000, 0), 2026, 2036, FixedIncome());
  // At rate 0 the payments of the five steps add up to the balance: 24 × G × (1 + ... + 1.15^4).
  EXPECT_EQ(s.first_monthly_cents, 6180);
  // The step is the number of earlier payments divided by 24 in whole numbers, so the first two
  // years share one payment and the 15% rise, 6,180 to 7,107, shows in the third row.
  EXPECT_EQ(s.years[1].monthly_cents, 6180);
  EXPECT_EQ(s.years[2].monthly_cents, 7107);
  EXPECT_EQ(s.paid_off_year, 2035);
}

TEST(StudentLoan, YearRange) {
  const LoanSchedule none =
      student_loan_projection(loan(standard, 100000), 2030, 2029, FixedIncome());
  EXPECT_TRUE(none.years.empty());
  EXPECT_EQ(none.first_monthly_cents, 0);

  // The last year is the largest the type can hold, so a 32-bit loop counter would overflow when
  // stepping past it. Two rows show that the loop both reaches that year and ends.
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  const LoanSchedule edge =
      student_loan_projection(loan(standard, 100000), kLast - 1, kLast, FixedIncome());
  ASSERT_EQ(edge.years.size(), 2u);
  EXPECT_EQ(edge.years[1].year, kLast);
}

}  // namespace
}  // namespace fin_plan
