/*
 * Runs one compiled SQLite statement repeatedly with fresh parameters. prepare obtains the
 * statement, and start does the work shared by each run: reset, bind, first step. run then steps
 * to the end and reports the change count, while first, in the header, reads a single row.
 */
#include "fin_db/reused_statement.h"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <variant>

namespace fin_db {

std::expected<sqlite3_stmt*, DbError> detail::prepare_persistent(const DbConnection& db,
                                                                 std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(db.last_error());
  }
  return raw;
}

std::expected<ReusedStatement, DbError> ReusedStatement::prepare(const DbConnection& db,
                                                                 std::string_view sql) {
  auto stmt = db.prepare_unbound(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return ReusedStatement(db, std::move(*stmt));
}

ReusedStatement& ReusedStatement::operator=(ReusedStatement&& other) noexcept {
  if (this != &other) {
    db_ = other.db_;
    owned_ = std::move(other.owned_);
    // stmt_ is the raw handle of the statement that owned_ holds, so the two move together. The
    // source keeps null, which sqlite3_reset accepts as a no-op.
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void ReusedStatement::reset() {
  sqlite3_reset(stmt_);
}

std::expected<bool, DbError> ReusedStatement::start(Params params) {
  // SQLite refuses to bind to a statement that was stepped and not reset, so the reset comes
  // first.
  sqlite3_reset(stmt_);
  if (auto bound = bind_params(db_->handle(), stmt_, params); !bound) {
    return std::unexpected(std::move(bound).error());
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is copied before the reset, since a further call on the connection may replace it.
  DbError error = db_->last_error();
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

std::expected<std::int64_t, DbError> ReusedStatement::run(Params params) {
  auto more = start(params);
  if (!more) return std::unexpected(more.error());
  while (*more) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      DbError error = db_->last_error();
      sqlite3_reset(stmt_);
      return std::unexpected(std::move(error));
    }
  }
  // SQLite sets the count when a statement completes, so rows from a RETURNING clause must be
  // stepped through first.
  const std::int64_t changed = db_->changes();
  sqlite3_reset(stmt_);
  return changed;
}

}  // namespace fin_db
