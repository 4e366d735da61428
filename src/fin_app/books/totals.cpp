/*
 * Orders lines by the size of their amounts, whatever the sign, and totals income and spending by
 * period; the grain text is parsed first, so a bad one is refused before the ledger is read.
 */
#include "fin_app/books/totals.h"

#include <algorithm>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/transactions.h"
#include "fin_core/grain.h"
#include "fin_db/ledger.h"

namespace fin_app {

std::uint64_t cents_magnitude(fin_core::Cents cents) {
  // Negating after the cast wraps modulo 2^64, so INT64_MIN gives 9,223,372,036,854,775,808;
  // negating first would overflow the signed type.
  return cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
}

void order_txns_by_size(std::vector<TxnView>& lines) {
  std::ranges::stable_sort(lines, [](const TxnView& a, const TxnView& b) {
    return cents_magnitude(a.amount_cents) > cents_magnitude(b.amount_cents);
  });
}

std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string> App::period_totals(
    fin_core::Day from, fin_core::Day to, std::string_view grain) const {
  APP_ASSIGN_OR_RETURN(const auto size, fin_core::grain::parse_grain(grain));
  // Both sides always: these totals are the household's whole money.
  APP_ASSIGN_OR_RETURN(auto totals,
                       fin_db::ledger::totals_by_period_all_sides(db_, from, to, size));
  return totals;
}

}  // namespace fin_app
