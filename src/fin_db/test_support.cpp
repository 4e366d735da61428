/*
 * Prepares the in-memory database the store's tests run on and reads query results back as text
 * lines or single numbers. memory_db turns foreign keys on, migrates, then adds the edit clock,
 * and ends the process at the first step that fails. The single-number readers turn a failed query
 * into -1 or 0, so a caller sees a value and no error.
 */
#include "fin_db/test_support.h"

#include <sqlcipher/sqlite3.h>

#include <string>
#include <vector>

#include "fin_core/fatal.h"
#include "fin_db/migrations.h"

namespace fin_db::test_support {

DbConnection memory_db() {
  auto conn = DbConnection::open_in_memory();
  if (!conn) fin_core::fatal("test database: " + conn.error().text());
  if (auto on = conn->execute_batch("PRAGMA foreign_keys = ON"); !on) {
    fin_core::fatal("test database: " + on.error().text());
  }
  if (auto migrated = migrations::migrate(*conn); !migrated) {
    fin_core::fatal("test database: " + migrated.error().text());
  }
  if (auto clock = migrations::add_edit_clock(*conn); !clock) {
    fin_core::fatal("test database: " + clock.error().text());
  }
  return std::move(*conn);
}

// A query that fails makes value() throw, so it cannot pass for an empty result. A row of 7, NULL
// and 'x' reads "7|~|x"; a blob reads "?".
std::vector<std::string> dump(const DbConnection& conn, const std::string& sql) {
  return conn
      .query_list(sql, {},
                  [](const Row& r) {
                    std::string line;
                    for (int i = 0; i < r.column_count(); ++i) {
                      if (i > 0) line += '|';
                      const Value v = r.value(i);
                      if (v.is_null())
                        line += '~';
                      else if (v.if_int64())
                        line += std::to_string(*v.if_int64());
                      else if (v.if_text())
                        line += *v.if_text();
                      else
                        line += '?';
                    }
                    return line;
                  })
      .value();
}

std::int64_t count_of(const DbConnection& db, std::string_view sql) {
  return db.query_row(sql, {}, [](const Row& r) { return r.int64(0); }).value_or(-1);
}

std::int64_t some_line(const DbConnection& db, std::mt19937_64& rng) {
  const std::int64_t lines = count_of(db, "SELECT count(*) FROM txn");
  // Keeps the modulo below from dividing by zero, and also catches the -1 of a failed count.
  if (lines <= 0) return 0;
  return db
      .query_row("SELECT id FROM txn ORDER BY id LIMIT 1 OFFSET ?1",
                 {static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(lines))},
                 [](const Row& r) { return r.int64(0); })
      .value_or(0);
}

void seed_store_randomness(std::uint32_t seed) {
  // A seed of 0 would leave the generator as it is.
  (void)sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, static_cast<int>(seed | 1u), nullptr);
}

}  // namespace fin_db::test_support
