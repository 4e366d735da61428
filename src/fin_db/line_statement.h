#pragma once

// A statement of a batch write, prepared once and run once per line with its texts bound in
// place. Only fin_db sources include this header: it brings in the engine's own.

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_db/connection.h"
#include "fin_db/error.h"
#include "fin_db/reused_statement.h"

namespace fin_db {

// Each run resets the statement and binds every parameter again. Texts are bound without a copy,
// so what they point at must stay alive until the run is done.
class LineStatement {
 public:
  [[nodiscard]] static std::expected<LineStatement, DbError> prepare(const DbConnection& db,
                                                                     std::string_view sql) {
    auto raw = detail::prepare_persistent(db, sql);
    if (!raw) return std::unexpected(std::move(raw).error());
    return LineStatement(db, *raw);
  }

  // Resets the statement and binds the values to ?1, ?2 ...
  template <typename... Args>
  [[nodiscard]] std::expected<void, DbError> bind(const Args&... args) {
    sqlite3_reset(stmt_.get());
    int index = 0;
    const bool bound = (bind_one(++index, args) && ...);
    if (!bound) return std::unexpected(db_->last_error());
    return {};
  }

  // Resets the statement and binds the texts to ?1, ?2 ... in turn: a statement of many rows'
  // values at once.
  [[nodiscard]] std::expected<void, DbError> bind_texts(std::span<const std::string_view> texts) {
    sqlite3_reset(stmt_.get());
    int index = 0;
    for (const std::string_view text : texts) {
      if (!bind_one(++index, text)) return std::unexpected(db_->last_error());
    }
    return {};
  }

  // true when a row is ready (read it with row()), false when the run is done.
  [[nodiscard]] std::expected<bool, DbError> step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    DbError error = db_->last_error();
    sqlite3_reset(stmt_.get());
    return std::unexpected(std::move(error));
  }

  // Runs to the end; the number of rows the statement changed.
  [[nodiscard]] std::expected<std::int64_t, DbError> run() {
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    return db_->changes();
  }

  // The first row through `read`, if there is one; the run is reset after it.
  template <typename T, typename F>
  [[nodiscard]] std::expected<std::optional<T>, DbError> first_row(F&& read) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<T>();
    const Row row(stmt_.get());
    std::optional<T> value(read(row));
    sqlite3_reset(stmt_.get());
    if (row.error()) return std::unexpected(*row.error());
    return value;
  }

  // Every row through `take`, in order; a column it cannot read fails the run.
  template <typename F>
  [[nodiscard]] std::expected<void, DbError> each(F&& take) {
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      const Row row(stmt_.get());
      take(row);
      if (row.error()) {
        sqlite3_reset(stmt_.get());
        return std::unexpected(*row.error());
      }
    }
  }

  // The first column of the row, if there is one.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> first_int64() {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<std::int64_t>();
    const Row row(stmt_.get());
    const std::int64_t value = row.int64(0);
    // No run is left open at the commit.
    sqlite3_reset(stmt_.get());
    if (row.error()) return std::unexpected(*row.error());
    return std::optional<std::int64_t>(value);
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };

  LineStatement(const DbConnection& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}

  bool bind_one(int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt_.get(), index, value) == SQLITE_OK;
  }
  bool bind_one(int index, std::string_view text) {
    return sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8) == SQLITE_OK;
  }
  bool bind_one(int index, const std::string& text) {
    return bind_one(index, std::string_view(text));
  }
  bool bind_one(int index, double value) {
    return sqlite3_bind_double(stmt_.get(), index, value) == SQLITE_OK;
  }
  // A value read back from the store, bound as what it holds.
  bool bind_one(int index, const Value& value) {
    if (const auto* n = value.if_int64()) return bind_one(index, *n);
    if (const auto* r = value.if_real()) return bind_one(index, *r);
    if (const auto* t = value.if_text()) return bind_one(index, std::string_view(*t));
    if (const auto* b = value.if_blob()) {
      return sqlite3_bind_blob64(stmt_.get(), index, b->data(), b->size(), SQLITE_STATIC) ==
             SQLITE_OK;
    }
    return sqlite3_bind_null(stmt_.get(), index) == SQLITE_OK;
  }
  template <typename T>
  bool bind_one(int index, const std::optional<T>& value) {
    if (!value) return sqlite3_bind_null(stmt_.get(), index) == SQLITE_OK;
    return bind_one(index, *value);
  }

  const DbConnection* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace fin_db
