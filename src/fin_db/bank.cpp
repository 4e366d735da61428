#include "fin_db/bank.h"

#include "fin_db/connection.h"

namespace fin_db::bank {

std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db, std::int64_t account_id) {
  auto bank_rows =
      db.query_row("SELECT COUNT(*) FROM txn WHERE account_id = ?1 AND external_id IS NOT NULL",
                   {account_id}, [](const Row& row) { return row.int64(0); });
  if (!bank_rows) return std::unexpected(bank_rows.error());
  if (*bank_rows == 0) return 0;
  return std::unexpected(
      DbError::invalid("bank rows can't be reconciled with statement lines yet"));
}

}  // namespace fin_db::bank
