#pragma once

// The baselines of the import figures: the same rows written with one statement prepared once
// and run per row in one transaction, straight on the engine, with nothing else around it.

#include <string>
#include <string_view>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/import.h"

namespace vantry_bench {

// The rows' statement keys as an import makes them ("#n" counting identical lines).
[[nodiscard]] std::vector<std::string> statement_keys(
    const std::vector<fin_db::ledger::NewTxn>& lines);

// Runs `sql` (an INSERT taking the txn columns account_id, day, week_key, month_key,
// quarter_key, year_key, cents, payee, memo, category_id, stream, dedupe_key as ?1 to ?12) once
// per line in one transaction. Returns the seconds taken. The categories named by the lines are
// made before the clock starts.
double insert_rows(const fin_db::DbConnection& db, std::string_view sql,
                   const std::vector<fin_db::ledger::NewTxn>& lines,
                   const std::vector<std::string>& keys);

inline constexpr std::string_view kInsertRow =
    "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, payee, "
    "memo, category_id, stream, dedupe_key) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";
inline constexpr std::string_view kInsertOrIgnoreRow =
    "INSERT OR IGNORE INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, "
    "cents, payee, memo, category_id, stream, dedupe_key) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// A prepared statement run by hand, for baselines.
class RawStatement {
 public:
  RawStatement(const fin_db::DbConnection& db, std::string_view sql);
  ~RawStatement();
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void int64(int index, std::int64_t value);
  void text(int index, std::string_view value);
  void null(int index);
  // Runs to the end and resets.
  void run();

 private:
  const fin_db::DbConnection& db_;
  struct sqlite3_stmt* stmt_ = nullptr;
};

void exec(const fin_db::DbConnection& db, std::string_view sql);

}  // namespace vantry_bench
