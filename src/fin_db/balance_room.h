#pragma once

// An account's balance, its opening amount and every line, stays within kBalanceLimit either way
// (below): a line, or an amount, that would take it past either end is refused on every road a line
// comes by (a statement, a restored backup, a line or an opening amount typed by hand, a partner's
// change), so that every balance stays exact. A change that brings a balance already past the
// range back towards it is taken: lines written before this was checked, or lines taken away
// since (which is never refused), can leave one there. Figures that add up several accounts may
// still pass the range; the reads give those as the end of the range they pass.

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <unordered_map>

#include "fin_core/money.h"
#include "fin_db/error.h"

namespace fin_db {
class DbConnection;
}

namespace fin_db::ledger {

// The furthest a balance goes either way: the largest Cents. The least Cents lies one cent
// further out below zero, so a balance held to the range of Cents alone would go a cent further
// one way than the refusals say.
inline constexpr fin_core::Cents kBalanceLimit = std::numeric_limits<fin_core::Cents>::max();

// How the refusals name the limit: "$92,233,720,368,547,758.07 either way".
[[nodiscard]] std::string balance_limit_text();

// The balances of the accounts one write touches, each read once, exactly, and then followed in
// memory as the write's changes are counted.
class BalanceRoom {
 public:
  explicit BalanceRoom(const DbConnection& db) : db_(db) {}

  // Whether the rule above takes the change to the account's balance; a change taken is counted.
  [[nodiscard]] std::expected<bool, DbError> take(std::int64_t account_id, __int128 change);
  // The same for the account's opening amount becoming `opening`.
  [[nodiscard]] std::expected<bool, DbError> take_opening(std::int64_t account_id,
                                                          fin_core::Cents opening);
  // Counts a change the rule does not weigh: a line leaving the account.
  [[nodiscard]] std::expected<void, DbError> add(std::int64_t account_id, __int128 change);
  // The account's balance with the changes counted so far.
  [[nodiscard]] std::expected<__int128, DbError> balance(std::int64_t account_id);

 private:
  std::expected<__int128*, DbError> held(std::int64_t account_id);

  const DbConnection& db_;
  std::unordered_map<std::int64_t, __int128> balances_;
};

}  // namespace fin_db::ledger
