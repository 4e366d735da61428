/*
 * Simulates paying off a set of debts month by month from a fixed budget. payoff_plan checks its
 * input, then each month adds interest, pays the minimums and sends what is left to one debt at a
 * time, chosen by better_target. That order matters: payments act on balances that already carry
 * the month's interest. The run ends when nothing is owed, at the month limit or when a balance
 * runs away, and the last two leave the plan infeasible.
 */
#include "fin_plan/debt_payoff.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "fin_plan/tax/rounding.h"

namespace fin_plan::debt {
namespace {

using tax::add_cents;

constexpr std::uint32_t kMaxMonths = 600;
// A balance past this has run away: its minimum cannot keep up with its interest.
constexpr Cents kRunaway = 1000000000000;

// The month's interest at apr_bp / 10,000 / 12, rounded half up; the product needs 128 bits.
Cents monthly_interest(Cents balance, std::int64_t apr_bp) {
  // 100,000 cents at 1,800 basis points gives 1,500. Adding half the divisor does the rounding: 50
  // cents at 1,200 is exactly half a cent and becomes 1.
  const __int128 interest = (static_cast<__int128>(balance) * apr_bp + 60000) / 120000;
  if (interest > std::numeric_limits<Cents>::max()) return std::numeric_limits<Cents>::max();
  return static_cast<Cents>(interest);
}

// Snowball takes the smallest balance, with ties going to the higher rate; otherwise the highest
// rate wins, with ties going to the smaller balance. A full tie returns false, so the debt listed
// first stays the target.
bool better_target(const PayoffDebt& debt, Cents balance, const PayoffDebt& best,
                   Cents best_balance, bool snowball) {
  if (snowball) {
    if (balance != best_balance) return balance < best_balance;
    return debt.apr_bp > best.apr_bp;
  }
  if (debt.apr_bp != best.apr_bp) return debt.apr_bp > best.apr_bp;
  return balance < best_balance;
}

}  // namespace

std::string PayoffError::text() const {
  if (kind == Kind::negative_extra) return "The extra payment can't be negative.";
  return name + " has a negative balance, rate or minimum payment.";
}

std::expected<PayoffPlan, PayoffError> payoff_plan(std::span<const PayoffDebt> debts,
                                                   Cents extra_cents, bool snowball) {
  if (extra_cents < 0) return std::unexpected(PayoffError{PayoffError::Kind::negative_extra, {}});
  for (const PayoffDebt& debt : debts) {
    if (debt.balance_cents < 0 || debt.apr_bp < 0 || debt.min_cents < 0) {
      return std::unexpected(PayoffError{PayoffError::Kind::negative_debt, debt.name});
    }
  }

  const std::size_t count = debts.size();
  std::vector<Cents> balance(count);
  std::vector<std::optional<std::uint32_t>> paid_off(count);
  // The budget is set once and never shrinks, so the minimum of a debt already paid off goes on to
  // the others.
  Cents budget = extra_cents;
  for (std::size_t k = 0; k < count; ++k) {
    balance[k] = debts[k].balance_cents;
    // A debt that starts at zero counts as paid off in month 0, and the later check leaves that
    // month alone.
    if (balance[k] == 0) paid_off[k] = 0;
    budget = add_cents(budget, debts[k].min_cents);
  }

  PayoffPlan plan;
  const auto any_open = [&] { return std::ranges::any_of(balance, [](Cents b) { return b > 0; }); };
  while (any_open() && plan.months < kMaxMonths) {
    for (std::size_t k = 0; k < count; ++k) {
      if (balance[k] <= 0) continue;
      const Cents interest = monthly_interest(balance[k], debts[k].apr_bp);
      balance[k] = add_cents(balance[k], interest);
      plan.total_interest_cents = add_cents(plan.total_interest_cents, interest);
    }
    ++plan.months;
    // The month is counted and its interest is in the total, but no payment is made in it.
    if (std::ranges::any_of(balance, [](Cents b) { return b > kRunaway; })) break;

    Cents left = budget;
    for (std::size_t k = 0; k < count; ++k) {
      if (balance[k] <= 0) continue;
      // The last payment on a debt may be below its minimum; the difference stays in left for the
      // other debts.
      const Cents pay = std::min({debts[k].min_cents, balance[k], left});
      balance[k] -= pay;
      left -= pay;
      plan.total_paid_cents = add_cents(plan.total_paid_cents, pay);
    }
    // Each pass either clears its target or uses up the money, so the loop ends. One month can
    // finish several debts.
    while (left > 0) {
      std::optional<std::size_t> target;
      for (std::size_t k = 0; k < count; ++k) {
        if (balance[k] < 1) continue;
        if (!target ||
            better_target(debts[k], balance[k], debts[*target], balance[*target], snowball)) {
          target = k;
        }
      }
      if (!target) break;
      const Cents pay = std::min(left, balance[*target]);
      balance[*target] -= pay;
      left -= pay;
      plan.total_paid_cents = add_cents(plan.total_paid_cents, pay);
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (balance[k] == 0 && !paid_off[k]) paid_off[k] = plan.months;
    }
  }

  // An empty list is feasible, with zero months and nothing paid.
  plan.feasible = std::ranges::all_of(balance, [](Cents b) { return b == 0; });
  for (std::size_t k = 0; k < count; ++k) {
    // Debts still open at the end do not appear in the order at all.
    if (paid_off[k]) plan.order.push_back({debts[k].name, *paid_off[k]});
  }
  // Debts cleared in the same month are listed by name, and equal names keep their input order
  // because the sort is stable.
  std::ranges::stable_sort(plan.order, [](const PaidOffDebt& a, const PaidOffDebt& b) {
    if (a.month != b.month) return a.month < b.month;
    return a.name < b.name;
  });
  return plan;
}

}  // namespace fin_plan::debt
