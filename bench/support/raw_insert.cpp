/*
 * Writes ledger lines through the SQLite C interface, as a baseline to weigh an import against.
 * insert_rows() first works out days, period keys and category ids, then times one transaction in
 * which a single RawStatement is bound and run for each line. statement_keys() makes the dedupe
 * keys, which must stand in the same order as the lines. A statement that fails to prepare or run
 * ends the benchmark through fail().
 */
#include "support/raw_insert.h"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <unordered_map>

#include "fin_db/ledger.h"
#include "support/measure.h"

namespace vantry_bench {

using fin_db::ledger::NewTxn;

std::vector<std::string> statement_keys(const std::vector<NewTxn>& lines) {
  std::unordered_map<std::string, int> seen;
  std::vector<std::string> keys;
  keys.reserve(lines.size());
  for (const NewTxn& line : lines) {
    std::string text =
        fmt::format("{}|{}|{}|{}|{}", line.account_id, fin_core::format_day(line.day), line.cents,
                    line.payee, line.memo);
    // Counts from 0: two identical lines get keys ending "#0" and "#1", so a repeated line has a
    // key of its own.
    const int n = seen[text]++;
    keys.push_back(fmt::format("{}#{}", text, n));
  }
  return keys;
}

void exec(const fin_db::DbConnection& db, std::string_view sql) {
  if (auto done = db.execute_batch(sql); !done) fail(done.error().text());
}

// Keeps a reference to the connection, which must outlive the statement.
RawStatement::RawStatement(const fin_db::DbConnection& db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
    fail(db.last_error().text());
  }
}

RawStatement::~RawStatement() {
  sqlite3_finalize(stmt_);
}

void RawStatement::int64(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void RawStatement::text(int index, std::string_view value) {
  // SQLITE_STATIC makes no copy, so the bytes must stay in place and unchanged until the parameter
  // is bound again or the statement is finalized.
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void RawStatement::null(int index) {
  sqlite3_bind_null(stmt_, index);
}

void RawStatement::run() {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt_);
  if (rc != SQLITE_DONE) fail(db_.last_error().text());
  // Makes the statement ready for the next row. Bindings survive a reset, so insert_rows() binds
  // null where a line has no category or stream.
  sqlite3_reset(stmt_);
}

double insert_rows(const fin_db::DbConnection& db, std::string_view sql,
                   const std::vector<NewTxn>& lines, const std::vector<std::string>& keys) {
  // What the rows carry besides the line itself is worked out before the clock starts.
  std::unordered_map<std::string, std::int64_t> categories;
  std::vector<fin_db::PeriodKeys> periods;
  std::vector<std::string> days;
  periods.reserve(lines.size());
  days.reserve(lines.size());
  for (const NewTxn& line : lines) {
    periods.push_back(fin_db::period_keys(line.day));
    days.push_back(fin_core::format_day(line.day));
    if (line.category && !categories.contains(*line.category)) {
      auto id = fin_db::ledger::category_id_or_create(db, *line.category);
      if (!id) fail(id.error().text());
      categories.emplace(*line.category, *id);
    }
  }
  Stopwatch clock;
  exec(db, "BEGIN");
  {
    // Its block closes before COMMIT, so finalizing the statement falls within the timed part.
    RawStatement insert(db, sql);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const NewTxn& line = lines[i];
      insert.int64(1, line.account_id);
      insert.text(2, days[i]);
      insert.text(3, periods[i].week);
      insert.text(4, periods[i].month);
      insert.text(5, periods[i].quarter);
      insert.text(6, periods[i].year);
      insert.int64(7, line.cents);
      insert.text(8, line.payee);
      insert.text(9, line.memo);
      if (line.category) {
        insert.int64(10, categories.at(*line.category));
      } else {
        insert.null(10);
      }
      if (line.stream) {
        insert.text(11, *line.stream);
      } else {
        insert.null(11);
      }
      insert.text(12, keys[i]);
      insert.run();
    }
  }
  exec(db, "COMMIT");
  return clock.seconds();
}

}  // namespace vantry_bench
