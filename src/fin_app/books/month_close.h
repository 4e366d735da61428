#pragma once

// The month-close check, closing and reopening, and the records' JSON forms. Include this only
// where the records are built or written.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_json/record.h"

namespace fin_app {

// A point worth a look before closing: kind "uncategorized", "quiet_account" or
// "unusual_amount", and its sentence.
struct CloseIssue {
  std::string kind;
  std::string text;

  bool operator==(const CloseIssue&) const = default;
};

struct MonthClose {
  std::string month;  // "%Y-%m"
  bool closed = false;
  bool finished = false;  // today is past the month's last day
  fin_core::Cents income_cents = 0;
  fin_core::Cents spending_cents = 0;
  fin_core::Cents net_cents = 0;
  std::int64_t count = 0;
  std::vector<CloseIssue> issues;
  std::string summary;

  bool operator==(const MonthClose&) const = default;
};

// The magnitudes of the account's rows, in row order (unsigned: |INT64_MIN| has no signed form).
[[nodiscard]] std::vector<std::uint64_t> account_amounts_in_month(
    const std::vector<fin_db::ledger::Txn>& rows, std::int64_t account_id);

inline auto json_record(fin_json::Tag<CloseIssue>) {
  using namespace fin_json::fields;
  return fin_json::record<CloseIssue>("CloseIssue", required("kind", &CloseIssue::kind),
                                      required("text", &CloseIssue::text));
}

inline auto json_record(fin_json::Tag<MonthClose>) {
  using namespace fin_json::fields;
  using M = MonthClose;
  return fin_json::record<M>("MonthClose", required("month", &M::month),
                             required("closed", &M::closed), required("finished", &M::finished),
                             required("incomeCents", &M::income_cents),
                             required("spendingCents", &M::spending_cents),
                             required("netCents", &M::net_cents), required("count", &M::count),
                             required("issues", &M::issues), required("summary", &M::summary));
}

}  // namespace fin_app
