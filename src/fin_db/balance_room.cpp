/*
 * Weighs changes to account balances before a write makes them. The members reach a balance
 * through held(), which reads it from the database once and then keeps it in balances_, so that a
 * later change is weighed on top of those already counted.
 */
#include "fin_db/balance_room.h"

#include <fmt/format.h>

#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/try.h"

namespace fin_db::ledger {

std::string balance_limit_text() {
  return fmt::format("{} either way", fin_core::money::format_cents(kBalanceLimit));
}

std::expected<__int128*, DbError> BalanceRoom::held(std::int64_t account_id) {
  if (const auto found = balances_.find(account_id); found != balances_.end()) {
    return &found->second;
  }
  FIN_ASSIGN_OR_RETURN(const __int128 balance, exact_balance(db_, account_id));
  // The pointer stays good when other accounts are added later: an unordered_map doesn't move its
  // elements on a rehash.
  return &balances_.emplace(account_id, balance).first->second;
}

std::expected<bool, DbError> BalanceRoom::take(std::int64_t account_id, __int128 change) {
  FIN_ASSIGN_OR_RETURN(__int128* const balance, held(account_id));
  const __int128 after = *balance + change;
  // Refused only when the change itself moves the balance on past an end.
  if ((change > 0 && after > kBalanceLimit) || (change < 0 && after < -kBalanceLimit)) {
    // The held balance is left as it was, so a refused change doesn't weigh on the next one.
    return false;
  }
  *balance = after;
  return true;
}

std::expected<bool, DbError> BalanceRoom::take_opening(std::int64_t account_id,
                                                       fin_core::Cents opening) {
  FIN_ASSIGN_OR_RETURN(
      const auto stored,
      db_.query_optional("SELECT CAST(opening_cents AS INTEGER) FROM account WHERE id = ?1",
                         {account_id}, [](const Row& r) { return r.int64(0); }));
  // Only the difference moves the balance: an opening amount going from 500 to 800 counts as +300.
  return take(account_id, static_cast<__int128>(opening) - stored.value_or(0));
}

std::expected<void, DbError> BalanceRoom::add(std::int64_t account_id, __int128 change) {
  FIN_ASSIGN_OR_RETURN(__int128* const balance, held(account_id));
  *balance += change;
  return {};
}

std::expected<__int128, DbError> BalanceRoom::balance(std::int64_t account_id) {
  FIN_ASSIGN_OR_RETURN(const __int128* const balance, held(account_id));
  return *balance;
}

}  // namespace fin_db::ledger
