#include "fin_db/manual.h"

#include <fmt/format.h>

#include "fin_db/connection.h"
#include "fin_db/ledger.h"

namespace fin_db::manual {

using fin_core::format_day;

std::expected<std::optional<std::int64_t>, DbError> find_manual_match(DbConnection& db,
                                                                      std::int64_t account_id,
                                                                      fin_core::Cents cents,
                                                                      fin_core::Day day) {
  return db.query_optional(
      "SELECT id FROM txn\n"
      "             WHERE account_id = ?1 AND cents = ?2 AND dedupe_key LIKE 'manual|%'\n"
      "               AND day BETWEEN ?3 AND ?4\n"
      "             ORDER BY abs(julianday(day) - julianday(?5)), id LIMIT 1",
      {account_id, cents, format_day(fin_core::add_days(day, -5)),
       format_day(fin_core::add_days(day, 5)), format_day(day)},
      [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> absorb_manual(DbConnection& db, std::int64_t txn_id, fin_core::Day day,
                                           std::string_view payee, std::string_view memo,
                                           std::string_view dedupe_key) {
  const PeriodKeys keys = period_keys(day);
  auto changed = db.execute(
      "UPDATE txn SET day = ?2, week_key = ?3, month_key = ?4, quarter_key = ?5, year_key = ?6,\n"
      "            payee = ?7, memo = CASE WHEN memo = '' THEN ?8 ELSE memo END, dedupe_key = ?9\n"
      "         WHERE id = ?1",
      {txn_id, format_day(day), keys.week, keys.month, keys.quarter, keys.year, payee, memo,
       dedupe_key});
  if (!changed) return std::unexpected(changed.error());
  // A caller that skips the arriving line because it was absorbed must not lose it to a line
  // that is gone.
  if (*changed == 0)
    return std::unexpected(DbError::not_found(fmt::format("transaction {}", txn_id)));
  return {};
}

}  // namespace fin_db::manual
