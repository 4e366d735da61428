#pragma once

// The lines a follow-up step of the ledger reads: the whole ledger between two days, or, given
// the lines a write changed, only what those lines can reach.

#include <cstdint>

#include "fin_app/app.h"
#include "fin_db/ledger.h"

namespace fin_app {

// Days and accounts of the step's reach.
enum class Reach : std::uint8_t {
  DaysAndAccounts,  // each line decided alone: the changed days of the changed accounts
  Days,             // lines of any account within `widen` days of the changed days
  Accounts,         // every line of the changed accounts
};

[[nodiscard]] inline fin_db::ledger::LineQuery follow_up_lines(const FollowUpScope& scope,
                                                               fin_core::Day whole_first,
                                                               fin_core::Day whole_last,
                                                               Reach reach, int widen = 0) {
  fin_db::ledger::LineQuery query;
  query.first = whole_first;
  query.last = whole_last;
  if (!scope) return query;
  if (reach != Reach::Accounts) {
    query.first = std::max(whole_first, fin_core::add_days(scope->first, -widen));
    query.last = std::min(whole_last, fin_core::add_days(scope->last, widen));
  }
  if (reach != Reach::Days) {
    query.accounts = scope->accounts;
    // No account at all reaches no line; a query without accounts would read every one.
    if (query.accounts.empty()) query.last = fin_core::add_days(whole_first, -1);
  }
  return query;
}

}  // namespace fin_app
