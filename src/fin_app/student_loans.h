#pragma once

// The records of the student-loan page: one repayment plan of a loan's comparison and a debt of
// the books that could become a student-loan row. (The loan row itself is the household's
// StudentLoanRow.) The records' JSON forms are declared here; include this only where they are
// written or read.

#include <cstdint>
#include <optional>
#include <string>

#include "fin_json/record.h"

namespace fin_app {

// One repayment plan of a loan, summed up; every key is always written.
struct RepaymentOption {
  std::string plan;
  std::int64_t first_monthly_cents = 0;
  std::int64_t total_paid_cents = 0;
  std::optional<std::int32_t> paid_off_year;
  std::optional<std::int32_t> forgiven_year;
  std::optional<std::string> forgiven_by;  // "pslf" or "idr"
  std::int64_t forgiven_cents = 0;
  std::int64_t taxable_forgiven_cents = 0;
  std::int64_t cost_cents = 0;  // paid plus the tax on the taxable forgiven amount

  bool operator==(const RepaymentOption&) const = default;
};

// A debt in the books that could become a student-loan row.
struct LoanCandidate {
  std::string name;
  std::int64_t balance_cents = 0;
  std::optional<std::int64_t> rate_bp;
  std::optional<std::int64_t> payment_cents;
  std::optional<std::int64_t> months_left;

  bool operator==(const LoanCandidate&) const = default;
};

inline auto json_record(fin_json::Tag<RepaymentOption>) {
  using namespace fin_json::fields;
  using R = RepaymentOption;
  return fin_json::record<R>(
      "RepaymentOption", required("plan", &R::plan),
      required("firstMonthlyCents", &R::first_monthly_cents),
      required("totalPaidCents", &R::total_paid_cents), optional("paidOffYear", &R::paid_off_year),
      optional("forgivenYear", &R::forgiven_year), optional("forgivenBy", &R::forgiven_by),
      required("forgivenCents", &R::forgiven_cents),
      required("taxableForgivenCents", &R::taxable_forgiven_cents),
      required("costCents", &R::cost_cents));
}

inline auto json_record(fin_json::Tag<LoanCandidate>) {
  using namespace fin_json::fields;
  using L = LoanCandidate;
  return fin_json::record<L>(
      "LoanCandidate", required("name", &L::name), required("balanceCents", &L::balance_cents),
      optional("rateBp", &L::rate_bp), optional("paymentCents", &L::payment_cents),
      optional("monthsLeft", &L::months_left));
}

}  // namespace fin_app
