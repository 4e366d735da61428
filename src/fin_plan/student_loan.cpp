#include "fin_plan/student_loan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::add_cents;
using tax::mul_cents;
using tax::round_cents;
using enum RepaymentPlan;

// Below this monthly rate the annuity formula divides by (nearly) zero: the payment is the
// balance spread evenly instead.
constexpr double kZeroRate = 1e-12;

// Qualifying public-service payments that forgive the loan.
constexpr std::uint64_t kPslfPayments = 120;

// The yearly figures of the loan's poverty guideline and the repayment-assistance plan.
constexpr double kPovertyBase = 1028000;
constexpr double kPovertyPerMember = 568000;
constexpr Cents kRapFloor = 1000;
constexpr Cents kRapPerDependent = 5000;
constexpr double kRapMatch = 5000;

// The year from whose July paye and icr borrowers are moved to rap.
constexpr std::int32_t kRapMoveYear = 2028;
constexpr int kRapMoveMonth = 7;

bool has_fixed_payment(RepaymentPlan plan) {
  return plan == standard || plan == private_loan || plan == tiered_standard || plan == extended;
}

bool is_income_driven(RepaymentPlan plan) {
  return plan == ibr || plan == ibr_old || plan == paye || plan == icr || plan == rap;
}

// Only these plans make a month count toward public-service forgiveness.
bool counts_for_public_service(RepaymentPlan plan) {
  return plan == standard || is_income_driven(plan);
}

std::uint64_t income_driven_term(RepaymentPlan plan) {
  switch (plan) {
    case ibr:
    case paye:
      return 240;
    case ibr_old:
    case icr:
      return 300;
    case rap:
      return 360;
    default:
      return 0;  // never forgiven as income-driven
  }
}

// The repayment-assistance payment of a year's income, in whole cents: a share of income by
// band (1% per 10,000 dollars, at most 10%), less a sum per dependant, never below the floor.
Cents rap_payment(const LoanIncome& income) {
  const Cents agi = income.agi_cents;
  if (agi <= 1000000) return kRapFloor;
  const Cents band = std::min<Cents>((agi - 1) / 1000000, 10);
  // agi × band cannot overflow 128 bits; the quotient fits back in 64 since band ≤ 10 < 1,200.
  const __int128 share = static_cast<__int128>(agi) * band / 1200;
  const __int128 payment =
      share - static_cast<__int128>(kRapPerDependent) * static_cast<__int128>(income.dependents);
  if (payment < kRapFloor + 1) return kRapFloor;
  return static_cast<Cents>(payment);
}

struct YearIncome {
  double above_poverty = 0;  // income above the guideline, for icr
  double above_150 = 0;      // income above 150% of the guideline, for ibr and paye
  double rap = 0;            // whole cents already
};

YearIncome year_income(const LoanIncome& income) {
  const double members = std::max<std::uint32_t>(income.family_size, 1);
  const double poverty = kPovertyBase + kPovertyPerMember * members;
  const double agi = static_cast<double>(income.agi_cents);
  return {std::max(agi - poverty, 0.0), std::max(agi - 1.5 * poverty, 0.0),
          static_cast<double>(rap_payment(income))};
}

class Projection {
 public:
  Projection(const StudentLoanInput& input, std::int32_t first_year)
      : in_(input),
        a_(input.rate > 0 ? input.rate : 0.0),  // a not-a-number rate counts as 0 too
        r_(a_ / 12),
        g_(1 + r_),
        start_year_(input.repay_from && *input.repay_from > first_year ? *input.repay_from
                                                                       : first_year),
        h_(static_cast<double>(std::max<Cents>(input.balance_cents, 0))),
        done_(input.balance_cents <= 0),
        has_payment_(input.payment_cents && *input.payment_cents > 0),
        zero_months_(input.months_left && *input.months_left == 0),
        plan_(input.plan),
        pslf_count_(input.pslf_done),
        idr_count_(input.idr_done) {}

  LoanYear year(std::int32_t y, const LoanIncomeSource& source) {
    LoanYear row;
    row.year = y;
    if (done_) {
      row.plan = plan_;
      return row;
    }
    const YearIncome income = year_income(source.income(y));
    const bool public_service_over = in_.pslf_until && y > *in_.pslf_until;

    if (y < start_year_) {
      const double i = a_ * h_ / 12;
      u_ += 12 * i;
      row.interest_cents = mul_cents(round_cents(i), 12);
      out_.total_interest_cents = add_cents(out_.total_interest_cents, row.interest_cents);
      row.end_balance_cents = round_cents(h_ + u_);
      row.plan = plan_;
      return row;
    }

    double p = 0;
    for (int month = 1; month <= 12; ++month) {
      const double i = a_ * h_ / 12;
      const Cents i_cents = round_cents(i);
      row.interest_cents = add_cents(row.interest_cents, i_cents);
      out_.total_interest_cents = add_cents(out_.total_interest_cents, i_cents);

      if (m_ == 0 || (s_ == 0 && !has_fixed_payment(plan_))) set_up_payments();

      if ((plan_ == paye || plan_ == icr) &&
          (y > kRapMoveYear || (y == kRapMoveYear && month >= kRapMoveMonth))) {
        plan_ = rap;
      }

      p = payment(income);
      if (m_ == 0) first_monthly_ = p;
      ++m_;

      const double paid =
          std::max(std::min(p + static_cast<double>(in_.extra_cents), h_ + u_ + i), 0.0);
      double help = 0;
      const double to_interest = std::min(paid, i);
      const double shortfall = i - to_interest;
      if (plan_ == rap) {
        help += shortfall;
      } else {
        u_ += shortfall;
      }
      double rest = paid - to_interest;
      const double to_unpaid = std::min(rest, u_);
      u_ -= to_unpaid;
      rest -= to_unpaid;
      const double to_principal = std::min(rest, h_);
      h_ -= to_principal;
      if (plan_ == rap && to_principal < kRapMatch && h_ > 0) {
        const double match = std::min({kRapMatch - to_principal, paid, h_});
        h_ -= match;
        help += match;
      }

      const Cents paid_cents = round_cents(paid);
      row.paid_cents = add_cents(row.paid_cents, paid_cents);
      out_.total_paid_cents = add_cents(out_.total_paid_cents, paid_cents);
      row.help_cents = add_cents(row.help_cents, round_cents(help));

      if (h_ + u_ < 0.5) {
        out_.paid_off_year = y;
        return close(row, p);
      }

      if (is_income_driven(plan_)) ++idr_count_;
      if (in_.pslf && !public_service_over && counts_for_public_service(plan_)) ++pslf_count_;

      if (in_.pslf && pslf_count_ >= kPslfPayments) {
        forgive(row, "pslf", false);
        return close(row, p);
      }
      const std::uint64_t term = income_driven_term(plan_);
      if (term != 0 && idr_count_ >= term) {
        forgive(row, "idr", true);
        return close(row, p);
      }
    }
    row.monthly_cents = round_cents(p);
    row.end_balance_cents = round_cents(h_ + u_);
    row.plan = plan_;
    return row;
  }

  LoanSchedule finish() {
    out_.first_monthly_cents = first_monthly_ ? round_cents(*first_monthly_) : 0;
    return std::move(out_);
  }

  void append(LoanYear row) { out_.years.push_back(row); }

 private:
  // The annuity factor of n months: the share of a balance that n level payments retire.
  [[nodiscard]] double factor(double n) const { return 1 - std::pow(g_, -n); }

  [[nodiscard]] double amortised(double months) const {
    return r_ < kZeroRate ? h_ / months : r_ * h_ / factor(months);
  }

  // Interest accrued before repayment joins the principal; the standard ten-year payment, the
  // graduated start and the plan's fixed payment are sized on that balance.
  void set_up_payments() {
    h_ += u_;
    u_ = 0;
    s_ = amortised(120);
    g_start_ = graduated_start();
    switch (plan_) {
      case standard:
      case private_loan:
        if (has_payment_) {
          fixed_ = static_cast<double>(*in_.payment_cents);
        } else if (zero_months_) {
          fixed_ = h_;
        } else {
          fixed_ = amortised(in_.months_left.value_or(120));
        }
        break;
      case tiered_standard: {
        if (zero_months_) {
          fixed_ = h_;
          break;
        }
        const double term = in_.months_left ? *in_.months_left
                            : h_ < 2500000  ? 120
                            : h_ < 5000000  ? 180
                            : h_ < 10000000 ? 240
                                            : 300;
        fixed_ = amortised(term);
        break;
      }
      case extended:
        fixed_ = zero_months_ ? h_ : amortised(in_.months_left.value_or(300));
        break;
      default:
        break;
    }
  }

  // The first graduated payment: the level payment that, rising 15% every two years, clears the
  // balance in 120 months, found by bisection; never below the first month's interest.
  [[nodiscard]] double graduated_start() const {
    double low = 0;
    double high = 1.5 * s_ + 1;
    for (int step = 0; step < 60; ++step) {
      const double mid = (low + high) / 2;
      double balance = h_;
      for (int k = 0; k < 120; k += 2) {
        const double f = std::pow(1.15, k / 24);
        balance = (balance * g_ - f * mid) * g_ - f * mid;
      }
      if (balance > 0) {
        low = mid;
      } else {
        high = mid;
      }
    }
    return std::max(high, a_ * h_ / 12);
  }

  [[nodiscard]] double payment(const YearIncome& income) const {
    switch (plan_) {
      case standard:
      case tiered_standard:
      case extended:
      case private_loan:
        return fixed_;
      case graduated:
        return g_start_ * std::pow(1.15, static_cast<double>(m_ / 24));
      case ibr:
      case paye:
        return std::min(s_, std::max(0.10 * income.above_150 / 12, 0.0));
      case ibr_old:
        return std::min(s_, std::max(0.15 * income.above_150 / 12, 0.0));
      case icr:
        return income.above_poverty * 0.2 / 12;
      case rap:
        return income.rap;
    }
    return 0;
  }

  void forgive(LoanYear& row, const char* by, bool taxable) {
    const Cents amount = round_cents(h_ + u_);
    row.forgiven_cents = add_cents(row.forgiven_cents, amount);
    out_.forgiven_cents = add_cents(out_.forgiven_cents, amount);
    if (taxable) {
      row.taxable_forgiven_cents = add_cents(row.taxable_forgiven_cents, amount);
      out_.taxable_forgiven_cents = add_cents(out_.taxable_forgiven_cents, amount);
    }
    out_.forgiven_year = row.year;
    out_.forgiven_by = by;
  }

  // The loan ends inside the year: the row keeps the figures so far and later years are zeros.
  LoanYear close(LoanYear& row, double p) {
    row.monthly_cents = round_cents(p);
    h_ = 0;
    u_ = 0;
    done_ = true;
    row.end_balance_cents = 0;
    row.plan = plan_;
    return row;
  }

  const StudentLoanInput& in_;
  const double a_;
  const double r_;
  const double g_;
  const std::int32_t start_year_;
  double h_;      // principal
  double u_ = 0;  // unpaid interest
  bool done_;
  const bool has_payment_;
  const bool zero_months_;
  RepaymentPlan plan_;
  std::uint64_t pslf_count_;
  std::uint64_t idr_count_;
  std::uint64_t m_ = 0;  // repayment months simulated
  double s_ = 0;         // the standard ten-year payment
  double g_start_ = 0;   // the first graduated payment
  double fixed_ = 0;
  std::optional<double> first_monthly_;
  LoanSchedule out_;
};

}  // namespace

LoanSchedule student_loan_projection(const StudentLoanInput& input, std::int32_t first_year,
                                     std::int32_t last_year,
                                     const LoanIncomeSource& income_source) {
  Projection projection(input, first_year);
  if (first_year <= last_year) {
    // Counted in 64 bits so a range ending at the largest year stops instead of wrapping.
    for (std::int64_t y = first_year; y <= last_year; ++y) {
      projection.append(projection.year(static_cast<std::int32_t>(y), income_source));
    }
  }
  return projection.finish();
}

}  // namespace fin_plan
