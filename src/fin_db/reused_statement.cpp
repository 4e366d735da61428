#include "fin_db/reused_statement.h"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <variant>

namespace fin_db {

std::expected<ReusedStatement, DbError> ReusedStatement::prepare(const DbConnection& db,
                                                                 std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(db.last_error());
  }
  return ReusedStatement(db, raw);
}

ReusedStatement& ReusedStatement::operator=(ReusedStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

ReusedStatement::~ReusedStatement() {
  sqlite3_finalize(stmt_);
}

void ReusedStatement::reset() {
  sqlite3_reset(stmt_);
}

std::expected<bool, DbError> ReusedStatement::start(Params params) {
  sqlite3_reset(stmt_);
  const auto values = params.values();
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(expected) != values.size()) {
    return std::unexpected(
        DbError::sqlite(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                    values.size(), expected),
                        SQLITE_RANGE));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const Value::Data& data = values[i].data();
    int rc = SQLITE_OK;
    if (const auto* v = std::get_if<std::int64_t>(&data)) {
      rc = sqlite3_bind_int64(stmt_, n, *v);
    } else if (const auto* d = std::get_if<double>(&data)) {
      rc = sqlite3_bind_double(stmt_, n, *d);
    } else if (const auto* s = std::get_if<std::string>(&data)) {
      rc = sqlite3_bind_text64(stmt_, n, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&data)) {
      // A null pointer would bind NULL; an empty blob must stay a blob.
      static const std::uint8_t kEmpty = 0;
      rc = sqlite3_bind_blob64(stmt_, n, b->empty() ? &kEmpty : b->data(), b->size(),
                               SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, n);
    }
    if (rc != SQLITE_OK) return std::unexpected(db_->last_error());
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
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
  const std::int64_t changed = db_->changes();
  sqlite3_reset(stmt_);
  return changed;
}

}  // namespace fin_db
