#pragma once

// The starting figures the planning interview proposes from the books: the accounts sorted into
// the plan's four money buckets, the debts and the monthly spending. The records' JSON forms are
// declared here; include this only where they are written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

struct PrefillAccount {
  std::string name;
  std::string bucket;         // "cash", "taxable", "traditional" or "roth"
  fin_core::Cents cents = 0;  // the balance, 0 when it is negative

  bool operator==(const PrefillAccount&) const = default;
};

struct InterviewPrefill {
  fin_core::Cents cash_cents = 0;
  fin_core::Cents taxable_cents = 0;
  fin_core::Cents traditional_cents = 0;
  fin_core::Cents roth_cents = 0;
  std::vector<PrefillAccount> accounts;           // those put in a bucket, in account-list order
  std::optional<fin_core::Cents> spending_cents;  // monthly; none when the books show none
  std::int64_t spending_months = 0;
  fin_core::Cents debts_cents = 0;  // the debt accounts' balances as positive amounts

  bool operator==(const InterviewPrefill&) const = default;
};

inline auto json_record(fin_json::Tag<PrefillAccount>) {
  using namespace fin_json::fields;
  return fin_json::record<PrefillAccount>("PrefillAccount", required("name", &PrefillAccount::name),
                                          required("bucket", &PrefillAccount::bucket),
                                          required("cents", &PrefillAccount::cents));
}

inline auto json_record(fin_json::Tag<InterviewPrefill>) {
  using namespace fin_json::fields;
  using P = InterviewPrefill;
  return fin_json::record<P>(
      "InterviewPrefill", required("cashCents", &P::cash_cents),
      required("taxableCents", &P::taxable_cents),
      required("traditionalCents", &P::traditional_cents), required("rothCents", &P::roth_cents),
      required("accounts", &P::accounts), optional("spendingCents", &P::spending_cents),
      required("spendingMonths", &P::spending_months), required("debtsCents", &P::debts_cents));
}

}  // namespace fin_app
