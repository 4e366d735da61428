#pragma once

// The records of the debt pages: the payoff comparison with the debts it covers, and the result
// of the mortgage offset. The records' JSON forms are declared here, those of the payoff plans
// too; include this only where they are written or read.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_json/record.h"
#include "fin_plan/debt_payoff.h"

namespace fin_plan::debt {

// One debt of a plan with the month it is paid off in ("PayoffStep" on the page's side).
inline auto json_record(fin_json::Tag<PaidOffDebt>) {
  using namespace fin_json::fields;
  return fin_json::record<PaidOffDebt>("PayoffStep", required("name", &PaidOffDebt::name),
                                       required("month", &PaidOffDebt::month));
}

inline auto json_record(fin_json::Tag<PayoffPlan>) {
  using namespace fin_json::fields;
  using P = PayoffPlan;
  return fin_json::record<P>(
      "PayoffPlan", required("feasible", &P::feasible), required("months", &P::months),
      required("totalInterestCents", &P::total_interest_cents),
      required("totalPaidCents", &P::total_paid_cents), required("order", &P::order));
}

}  // namespace fin_plan::debt

namespace fin_app {

// One debt of a payoff comparison.
struct DebtRow {
  std::string name;
  std::int64_t balance_cents = 0;
  std::int64_t apr_bp = 0;
  std::int64_t min_cents = 0;               // the minimum monthly payment
  std::optional<std::int64_t> term_months;  // none: the debt has no term
  bool has_terms = false;                   // the user saved rate and minimum-payment terms for it

  bool operator==(const DebtRow&) const = default;
};

// The payoff comparison: the plans with the extra payment and with the minimums only. Without
// debts there is no plan, and each is written as null.
struct DebtPlans {
  std::vector<DebtRow> debts;
  std::int64_t extra_cents = 0;
  std::optional<fin_plan::debt::PayoffPlan> avalanche;
  std::optional<fin_plan::debt::PayoffPlan> snowball;
  std::optional<fin_plan::debt::PayoffPlan> minimums_only;
};

// A mortgage paid off with and without money kept against it.
struct MortgageOffset {
  std::int32_t months_without = 0;
  std::int32_t months_with = 0;
  std::int64_t interest_without_cents = 0;
  std::int64_t interest_with_cents = 0;
  std::int64_t interest_saved_cents = 0;

  bool operator==(const MortgageOffset&) const = default;
};

// The rate and payment the user gave one debt, kept under the debt's name in "debt_terms".
struct Terms {
  std::int64_t apr_bp = 0;
  std::int64_t min_cents = 0;               // the minimum monthly payment
  std::optional<std::int64_t> term_months;  // months left, when given

  bool operator==(const Terms&) const = default;
};

// Debt name (as the balance sheet writes it) to its terms, in byte order of the names.
using DebtTerms = std::map<std::string, Terms>;

inline constexpr std::int64_t kMaxRateBp = 10'000;
inline constexpr std::int64_t kMaxMinPaymentCents = 1'000'000'000;

struct BalanceSheetLine;

// One row per debt line, in the lines' order, with the terms stored under its exact name (none:
// rate and minimum 0, no term, hasTerms false).
[[nodiscard]] std::vector<DebtRow> debt_rows_with_terms(std::vector<BalanceSheetLine> debts,
                                                        const DebtTerms& terms);

// The rows with terms, in order, as the payoff planner takes them (the term is not carried).
[[nodiscard]] std::vector<fin_plan::debt::PayoffDebt> payoff_loans(
    const std::vector<DebtRow>& rows);

// The payoff of the debts; none without debts, the planner's refusal as its text.
[[nodiscard]] std::expected<std::optional<fin_plan::debt::PayoffPlan>, std::string> payoff_or_none(
    std::span<const fin_plan::debt::PayoffDebt> loans, std::int64_t extra_cents, bool snowball);

// The bounds every save of terms keeps: "The interest rate must be between 0% and 100%.", "The
// minimum payment must be zero or more.".
[[nodiscard]] std::expected<void, std::string> check_debt_terms(std::int64_t apr_bp,
                                                                std::int64_t min_cents);

inline auto json_record(fin_json::Tag<Terms>) {
  using namespace fin_json::fields;
  return fin_json::record<Terms>("Terms", required("aprBp", &Terms::apr_bp),
                                 required("minCents", &Terms::min_cents),
                                 optional("termMonths", &Terms::term_months).skip_if_empty());
}

inline auto json_record(fin_json::Tag<DebtRow>) {
  using namespace fin_json::fields;
  return fin_json::record<DebtRow>(
      "DebtRow", required("name", &DebtRow::name),
      required("balanceCents", &DebtRow::balance_cents), required("aprBp", &DebtRow::apr_bp),
      required("minCents", &DebtRow::min_cents), optional("termMonths", &DebtRow::term_months),
      required("hasTerms", &DebtRow::has_terms));
}

inline auto json_record(fin_json::Tag<DebtPlans>) {
  using namespace fin_json::fields;
  using D = DebtPlans;
  return fin_json::record<D>(
      "DebtPlans", required("debts", &D::debts), required("extraCents", &D::extra_cents),
      optional("avalanche", &D::avalanche), optional("snowball", &D::snowball),
      optional("minimumsOnly", &D::minimums_only));
}

inline auto json_record(fin_json::Tag<MortgageOffset>) {
  using namespace fin_json::fields;
  using M = MortgageOffset;
  return fin_json::record<M>("MortgageOffset", required("monthsWithout", &M::months_without),
                             required("monthsWith", &M::months_with),
                             required("interestWithoutCents", &M::interest_without_cents),
                             required("interestWithCents", &M::interest_with_cents),
                             required("interestSavedCents", &M::interest_saved_cents));
}

}  // namespace fin_app
